#include "imaging/decoded_image.hpp"

#include <cstddef>
#include <string_view>

namespace kestrova {

namespace {

// The image's built-in header fields, as libvips lists them among its metadata.
constexpr std::string_view kHeaderFields[] = {
    "width", "height", "bands",   "format",  "coding",   "interpretation",
    "xres",  "yres",   "xoffset", "yoffset", "filename",
};

bool is_header_field(std::string_view name) {
    for (std::string_view f : kHeaderFields) {
        if (f == name)
            return true;
    }
    return false;
}

}  // namespace

std::optional<vips::VImage> new_rgb_image(const vips::VImage& header) {
    vips::VImage out(vips_image_new_memory());
    VipsImage* img = out.get_image();
    vips_image_init_fields(img, header.width(), header.height(), 3, VIPS_FORMAT_UCHAR,
                           VIPS_CODING_NONE, VIPS_INTERPRETATION_sRGB, header.xres(),
                           header.yres());
    if (vips_image_write_prepare(img) != 0) {
        vips_error_clear();
        return std::nullopt;
    }
    return out;
}

void copy_metadata(const vips::VImage& from, vips::VImage& to) {
    gchar** fields = vips_image_get_fields(from.get_image());
    for (gchar** field = fields; *field != nullptr; ++field) {
        if (is_header_field(*field))
            continue;
        GValue value = G_VALUE_INIT;
        if (vips_image_get(from.get_image(), *field, &value) != 0)
            continue;
        // Some loaders attach metadata that points into memory owned by the loader's own image
        // (the HEIF loader of this libvips does so for EXIF, XMP and the colour profile); that
        // memory is freed once the pixels have been copied out, and the encoder would then
        // read freed memory. The image gets its own copy of every block.
        if (G_VALUE_TYPE(&value) == VIPS_TYPE_BLOB) {
            std::size_t len = 0;
            const void* data = vips_value_get_blob(&value, &len);
            vips_image_set_blob_copy(to.get_image(), *field, data, len);
        } else {
            vips_image_set(to.get_image(), *field, &value);
        }
        g_value_unset(&value);
    }
    g_strfreev(fields);
}

}  // namespace kestrova
