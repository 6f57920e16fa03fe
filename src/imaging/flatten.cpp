#include "imaging/flat_image.hpp"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include <unistd.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/config.hpp"
#include "common/file_ops.hpp"
#include "common/pending_files.hpp"
#include "imaging/image_loader.hpp"
#include "imaging/vips_support.hpp"

namespace kestrova {

using vips::VImage;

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

// The loaded image with its own copy of the metadata, taken while the loader is alive. Some
// loaders attach metadata that points into memory owned by the loader's own image (the HEIF
// loader of this libvips does so for EXIF, XMP and the colour profile); that memory is freed
// once the pixels have been copied out, and the encoder would then read freed memory. The
// image gets its own copy of every block.
VImage with_own_metadata(const VImage& loaded) {
    VImage out = loaded.copy();
    gchar** fields = vips_image_get_fields(loaded.get_image());
    for (gchar** field = fields; *field != nullptr; ++field) {
        if (is_header_field(*field))
            continue;
        GValue value = G_VALUE_INIT;
        if (vips_image_get(loaded.get_image(), *field, &value) != 0)
            continue;
        if (G_VALUE_TYPE(&value) == VIPS_TYPE_BLOB) {
            std::size_t len = 0;
            const void* data = vips_value_get_blob(&value, &len);
            vips_image_set_blob_copy(out.get_image(), *field, data, len);
        } else {
            vips_image_set(out.get_image(), *field, &value);
        }
        g_value_unset(&value);
    }
    g_strfreev(fields);
    return out;
}

// The JPEG keeps the source's colour profile so that it displays as the source did. A profile
// that describes other data than RGB (a grey one left on a grey image turned into RGB, say)
// would make viewers misread or reject the file, so it goes.
bool has_non_rgb_profile(const VImage& img) {
    if (img.get_typeof(VIPS_META_ICC_NAME) == 0)
        return false;
    std::size_t len = 0;
    const auto* icc = static_cast<const unsigned char*>(img.get_blob(VIPS_META_ICC_NAME, &len));
    // Bytes 16-19 of an ICC header name the data colour space.
    return len < 20 || std::memcmp(icc + 16, "RGB ", 4) != 0;
}

void drop_non_rgb_profile(VImage& img) {
    if (!has_non_rgb_profile(img))
        return;
    img = img.copy();
    img.remove(VIPS_META_ICC_NAME);
}

void refuse_huge(const VImage& img) {
    const unsigned long long pixels = static_cast<unsigned long long>(img.width()) *
                                      static_cast<unsigned long long>(img.height());
    if (pixels > kMaxPixels)
        throw std::runtime_error("图片过大: " + std::to_string(img.width()) + "x" +
                                 std::to_string(img.height()) + " 像素，上限 " +
                                 std::to_string(kMaxPixels) + " 像素");
}

// The image in `bytes` scaled down so that its longer side is `max_side`: libvips' thumbnail,
// which for JPEG decodes at a fraction of the size straight away (a 3000-pixel photo never
// exists in memory at full size) and turns the picture upright by its orientation tag.
VImage scaled_down(const std::string& bytes, int max_side) {
    struct Unref {
        void operator()(VipsBlob* b) const { vips_area_unref(VIPS_AREA(b)); }
    };
    const std::unique_ptr<VipsBlob, Unref> blob(vips_blob_new(nullptr, bytes.data(), bytes.size()));
    return VImage::thumbnail_buffer(blob.get(), max_side,
                                    VImage::option()
                                        ->set("height", max_side)
                                        ->set("size", VIPS_SIZE_DOWN)
                                        ->set("fail_on", VIPS_FAIL_ON_TRUNCATED));
}

}  // namespace

FlatImage flatten_image(const std::string& bytes, int max_side) {
    const char* loader = find_loader(bytes);
    const unsigned failures_before = failed_regions();
    forget_decoder_warnings();
    // Truncated data must fail instead of decoding "successfully" with a grey tail.
    const VImage header = load_header(loader, bytes);
    // Only the header has been read so far; refuse a huge canvas before any pixel work.
    refuse_huge(header);

    const bool scale = max_side > 0 && std::max(header.width(), header.height()) > max_side;
    VImage img = with_own_metadata(scale ? scaled_down(bytes, max_side) : header);
    // The JPEG's EXIF orientation is written from this field: for pixels the decoder has
    // already turned, the tag must say so, or viewers would turn the picture once more.
    if (scale || loader_orients_pixels(loader))
        img.set(VIPS_META_ORIENTATION, 1);
    // Files can label their bands in ways the colour conversions have no route from (a plain
    // "multiband" TIFF, say): take three or more bands as sRGB, fewer as grey.
    if (!vips_colourspace_issupported(img.get_image()))
        img = img.copy(VImage::option()->set("interpretation", img.bands() >= 3
                                                                   ? VIPS_INTERPRETATION_sRGB
                                                                   : VIPS_INTERPRETATION_B_W));
    // Coded pixels (a CIELAB TIFF is read as packed Lab) are unpacked first: their fourth
    // band is part of the colour, not alpha.
    if (img.coding() != VIPS_CODING_NONE)
        img = img.colourspace(VIPS_INTERPRETATION_sRGB);
    // Depth and CMYK first: flattening a 16-bit image against 255 would composite on near-black,
    // and 255 is full ink in CMYK. 8-bit grey is flattened while it is still one band.
    if (img.format() != VIPS_FORMAT_UCHAR || img.interpretation() == VIPS_INTERPRETATION_CMYK)
        img = img.colourspace(VIPS_INTERPRETATION_sRGB);
    if (img.format() != VIPS_FORMAT_UCHAR)
        img = img.cast(VIPS_FORMAT_UCHAR);
    if (img.has_alpha())
        img = img.flatten(VImage::option()->set("background", std::vector<double>{255.0}));
    if (img.interpretation() != VIPS_INTERPRETATION_sRGB)
        img = img.colourspace(VIPS_INTERPRETATION_sRGB);
    if (img.bands() > 3)
        img = img.extract_band(0, VImage::option()->set("n", 3));
    if (img.bands() < 3) {
        // A single band labelled as colour (rare, but files say odd things): grey in all three.
        const VImage grey = img.extract_band(0);
        img = VImage::bandjoin(std::vector<VImage>{grey, grey, grey});
    }
    drop_non_rgb_profile(img);
    // Decode once; every encoding of the search reads these pixels.
    FlatImage flat{img.copy_memory()};
    // Depending on timing, a decoder failure can surface only as a failed region while the
    // copy itself reports success: never take such pixels for the image.
    if (failed_regions() != failures_before) {
        const std::string reason = take_decoder_reason();
        throw std::runtime_error("图片数据不完整或已损坏" + (reason.empty() ? "" : ": " + reason));
    }
    return flat;
}

FlatImage open_flattened(const std::string& path, unsigned* mode, int max_side) {
    // Read the bytes ourselves: libvips would take "[...]" in a file name for load options.
    const ReopenedFile file = PendingFiles::instance().reopen(path);
    if (static_cast<std::uint64_t>(file.st.st_size) > Config::MAX_ITEM_BYTES)
        throw std::runtime_error("图片过大: 文件有 " + std::to_string(file.st.st_size) +
                                 " 字节，上限 " + std::to_string(Config::MAX_ITEM_BYTES) + " 字节");
    if (mode != nullptr)
        *mode = file.st.st_mode & 0777;
    return flatten_image(
        read_to_end(file.fd.get(), static_cast<std::size_t>(file.st.st_size), path), max_side);
}

void check_image_header(const std::string& start) {
    // The three kinds kept as they are go straight to their decoder; anything else is
    // recognised as libvips itself would.
    const std::string_view magic(start);
    const char* loader = magic.starts_with("\xFF\xD8\xFF")        ? "jpegload_buffer"
                         : magic.starts_with("\x89PNG\r\n\x1A\n") ? "pngload_buffer"
                         : magic.starts_with("GIF8")              ? "gifload_buffer"
                                                                  : find_loader(start);
    const VImage header = load_header(loader, start);
    if (header.width() <= 0 || header.height() <= 0)
        throw std::runtime_error("图片数据已损坏");
}

}  // namespace kestrova
