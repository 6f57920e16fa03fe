// Decoding of plain JPEG files straight on libjpeg, on the calling thread.
//
// Most files that reach the size search are ordinary colour JPEGs. libvips decodes them with
// the same libjpeg, but through a pipeline of worker threads and regions whose set-up and hand-
// offs cost more than the decoding itself on small images. The header (and with it all the
// metadata) still comes from libvips, so the image carries exactly what libvips would attach;
// only the pixels are decoded here. Anything unusual goes back to libvips.

// jpeglib.h needs size_t and FILE declared before it.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <csetjmp>
#include <cstring>
#include <optional>
#include <string>

#include "imaging/decoded_image.hpp"
#include "imaging/jpeg_decoder.hpp"

namespace kestrova {

namespace {

struct BailOut {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

// Errors and warnings alike (a truncated file, corrupt data) end the fast path; libvips then
// decodes the file and reports it in its own words.
void bail_out(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<BailOut*>(cinfo->err)->jump, 1);
}

void on_message(j_common_ptr cinfo, int level) {
    if (level < 0)
        bail_out(cinfo);
}

// Only plain data lives in this frame: libjpeg leaves it by longjmp.
bool decode_rows(jpeg_decompress_struct& cinfo, BailOut& err, const std::string& bytes,
                 VipsImage* out) {
    if (setjmp(err.jump) != 0) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    jpeg_read_header(&cinfo, TRUE);
    // Colour as YCbCr (or RGB) and grey only; CMYK and YCCK take libvips' colour management.
    const bool plain = (cinfo.num_components == 3 && (cinfo.jpeg_color_space == JCS_YCbCr ||
                                                      cinfo.jpeg_color_space == JCS_RGB)) ||
                       (cinfo.num_components == 1 && cinfo.jpeg_color_space == JCS_GRAYSCALE);
    if (!plain || cinfo.image_width != static_cast<JDIMENSION>(out->Xsize) ||
        cinfo.image_height != static_cast<JDIMENSION>(out->Ysize)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    // Grey comes out as the same value in all three channels, as libvips' conversion does.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW rows[16];
        int n = 0;
        for (; n < 16 && cinfo.output_scanline + static_cast<JDIMENSION>(n) < cinfo.output_height;
             ++n)
            rows[n] = VIPS_IMAGE_ADDR(out, 0, static_cast<int>(cinfo.output_scanline) + n);
        jpeg_read_scanlines(&cinfo, rows, static_cast<JDIMENSION>(n));
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

}  // namespace

std::optional<vips::VImage> decode_plain_jpeg(const std::string& bytes,
                                              const vips::VImage& header) {
    std::optional<vips::VImage> out = new_rgb_image(header);
    if (!out)
        return std::nullopt;
    jpeg_decompress_struct cinfo{};
    BailOut err{};
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = bail_out;
    err.mgr.emit_message = on_message;
    if (!decode_rows(cinfo, err, bytes, out->get_image()))
        return std::nullopt;
    copy_metadata(header, *out);
    return out;
}

}  // namespace kestrova
