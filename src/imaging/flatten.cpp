#include "imaging/flat_image.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_ops.hpp"
#include "common/unique_fd.hpp"
#include "imaging/decoded_image.hpp"
#include "imaging/image_loader.hpp"
#include "imaging/jpeg_decoder.hpp"
#include "imaging/png_decoder.hpp"
#include "imaging/vips_support.hpp"

namespace kestrova {

using vips::VImage;

namespace {

// The loaded image with its own copy of the metadata, taken while the loader is alive (see
// copy_metadata).
VImage with_own_metadata(const VImage& loaded) {
    VImage out = loaded.copy();
    copy_metadata(loaded, out);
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

}  // namespace

FlatImage flatten_image(const std::string& bytes) {
    const char* loader = find_loader(bytes);
    const unsigned failures_before = failed_regions();
    forget_decoder_warnings();
    // Truncated data must fail instead of decoding "successfully" with a grey tail.
    const VImage header = load_header(loader, bytes);
    // Only the header has been read so far; refuse a huge canvas before any pixel work.
    refuse_huge(header);

    // Plain JPEGs and PNGs, most of what servers send, take a short way to their pixels.
    const std::string_view kind = loader_kind(loader);
    std::optional<VImage> decoded;
    if (kind.starts_with("Jpeg"))
        decoded = decode_plain_jpeg(bytes, header);
    else if (kind.starts_with("Png"))
        decoded = decode_plain_png(bytes, header);
    if (decoded) {
        FlatImage flat{std::move(*decoded), {}};
        // The image is our own, in memory: drop a stray profile from it in place.
        if (has_non_rgb_profile(flat.image))
            vips_image_remove(flat.image.get_image(), VIPS_META_ICC_NAME);
        flat.markers = jpeg_metadata_markers(flat.image);
        return flat;
    }

    VImage img = with_own_metadata(header);
    // Files can label their bands in ways the colour conversions have no route from (a plain
    // "multiband" TIFF, say): take three or more bands as sRGB, fewer as grey.
    if (!vips_colourspace_issupported(img.get_image()))
        img = img.copy(VImage::option()->set("interpretation", img.bands() >= 3
                                                                   ? VIPS_INTERPRETATION_sRGB
                                                                   : VIPS_INTERPRETATION_B_W));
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
    // Decode once; every encoding of the search reads these pixels and carries these markers.
    FlatImage flat{img.copy_memory(), {}};
    // Depending on timing, a decoder failure can surface only as a failed region while the
    // copy itself reports success: never take such pixels for the image.
    if (failed_regions() != failures_before) {
        const std::string reason = take_decoder_reason();
        throw std::runtime_error("图片数据不完整或已损坏" + (reason.empty() ? "" : ": " + reason));
    }
    flat.markers = jpeg_metadata_markers(flat.image);
    return flat;
}

FlatImage open_flattened(const std::string& path) {
    // Read the bytes ourselves: libvips would take "[...]" in a file name for load options.
    return flatten_image(read_whole_file(path));
}

}  // namespace kestrova
