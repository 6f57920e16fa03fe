// Decoding of plain PNG files straight on libpng, on the calling thread, flattened on the way.
//
// libvips decodes a PNG through a pipeline of worker threads and regions, then flattens it and
// turns grey into colour in further stages; on small images the set-up and hand-offs cost more
// than the work, and its decoder is slower than libpng on highly compressed graphics. The
// header (and with it all the metadata) still comes from libvips, so the image carries exactly
// what libvips would attach; only the pixels are made here. Anything unusual goes back to
// libvips.

#include <png.h>

#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "imaging/decoded_image.hpp"
#include "imaging/png_decoder.hpp"

namespace kestrova {

namespace {

// A sample composited onto white by its alpha, for every alpha and sample value, with the
// arithmetic of libvips' flatten for 8-bit images (two divisions in double precision, then
// truncation), so that both ways give the same bytes.
struct OntoWhite {
    unsigned char value[256][256];  // [alpha][sample]

    OntoWhite() {
        for (int a = 0; a < 256; ++a) {
            for (int c = 0; c < 256; ++c)
                value[a][c] =
                    static_cast<unsigned char>(static_cast<double>(c * a) / 255.0 +
                                               static_cast<double>(255 * (255 - a)) / 255.0);
        }
    }
};

const OntoWhite& onto_white() {
    static const OntoWhite table;
    return table;
}

struct Reader {
    const unsigned char* data;
    std::size_t size;
    std::size_t pos;
    bool warned;
};

void read_bytes(png_structp png, png_bytep out, std::size_t n) {
    auto* r = static_cast<Reader*>(png_get_io_ptr(png));
    if (n > r->size - r->pos)
        png_error(png, "truncated");
    std::memcpy(out, r->data + r->pos, n);
    r->pos += n;
}

[[noreturn]] void on_error(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

// A warning (a bad checksum in an ancillary chunk, a palette index out of range, ...) means
// the file is not plain: the decoding goes on to its end, and libvips then takes the file.
void on_warning(png_structp png, png_const_charp) {
    static_cast<Reader*>(png_get_error_ptr(png))->warned = true;
}

// Writes one decoded row of `channels` samples per pixel as RGB into `out`.
void to_rgb(const unsigned char* in, unsigned char* out, int width, int channels) {
    const OntoWhite& white = onto_white();
    switch (channels) {
        case 1:
            for (int x = 0; x < width; ++x, out += 3)
                out[0] = out[1] = out[2] = in[x];
            break;
        case 2:
            for (int x = 0; x < width; ++x, in += 2, out += 3)
                out[0] = out[1] = out[2] = white.value[in[1]][in[0]];
            break;
        case 4:
            for (int x = 0; x < width; ++x, in += 4, out += 3) {
                const unsigned char* row = white.value[in[3]];
                out[0] = row[in[0]];
                out[1] = row[in[1]];
                out[2] = row[in[2]];
            }
            break;
        default:
            break;
    }
}

// Only plain data lives in this frame: libpng leaves it by longjmp. `row` holds a row of up
// to four samples per pixel.
bool decode_rows(png_structp png, png_infop info, Reader& reader, int header_bands, VipsImage* out,
                 unsigned char* row) {
    if (setjmp(png_jmpbuf(png)) != 0)
        return false;
    png_set_read_fn(png, &reader, read_bytes);
    png_read_info(png, info);
    png_uint_32 width = 0, height = 0;
    int depth = 0, colour = 0, interlace = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &colour, &interlace, nullptr, nullptr);
    if (interlace != PNG_INTERLACE_NONE || width != static_cast<png_uint_32>(out->Xsize) ||
        height != static_cast<png_uint_32>(out->Ysize))
        return false;
    const bool key = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    int channels = 0;
    if (colour == PNG_COLOR_TYPE_PALETTE) {
        png_set_palette_to_rgb(png);
        channels = 3;
        if (key) {
            png_set_tRNS_to_alpha(png);
            channels = 4;
        }
    } else {
        // 16-bit samples and a transparent colour key take libvips' conversions.
        if (depth != 8 || key)
            return false;
        channels = png_get_channels(png, info);
    }
    // The same layout as libvips' decoder reports, or the pixels would not be the same.
    if (channels != header_bands)
        return false;
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != static_cast<std::size_t>(width) * channels)
        return false;
    const int w = static_cast<int>(width);
    for (int y = 0; y < out->Ysize; ++y) {
        unsigned char* dst = VIPS_IMAGE_ADDR(out, 0, y);
        if (channels == 3) {
            png_read_row(png, dst, nullptr);
        } else {
            png_read_row(png, row, nullptr);
            to_rgb(row, dst, w, channels);
        }
    }
    // To the end of the file: a cut or damaged tail is libvips' to judge.
    png_read_end(png, nullptr);
    return !reader.warned;
}

}  // namespace

std::optional<vips::VImage> decode_plain_png(const std::string& bytes, const vips::VImage& header) {
    if (header.format() != VIPS_FORMAT_UCHAR)
        return std::nullopt;
    std::optional<vips::VImage> out = new_rgb_image(header);
    if (!out)
        return std::nullopt;
    std::vector<unsigned char> row(static_cast<std::size_t>(header.width()) * 4);
    Reader reader{reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), 0, false};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader, on_error, on_warning);
    if (png == nullptr)
        return std::nullopt;
    png_infop info = png_create_info_struct(png);
    const bool ok = info != nullptr &&
                    decode_rows(png, info, reader, header.bands(), out->get_image(), row.data());
    png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
    if (!ok)
        return std::nullopt;
    copy_metadata(header, *out);
    return out;
}

}  // namespace kestrova
