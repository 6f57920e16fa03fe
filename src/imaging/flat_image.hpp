#pragma once

#include <vips/vips8>

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace kestrova {

// One APP marker of a JPEG file: its code (JPEG_APP0 + n) and payload; an ICC profile is kept
// whole and split into the standard chunked APP2 markers when written.
struct JpegMarker {
    int code = 0;
    std::string payload;
    bool icc_profile = false;
};

// A decoded image flattened to 8-bit sRGB, three bands, held in memory, and the metadata markers
// (EXIF with its orientation, XMP, IPTC, an RGB colour profile) every encoding of it carries.
struct FlatImage {
    vips::VImage image;
    std::vector<JpegMarker> markers;

    int width() const { return image.width(); }
    int height() const { return image.height(); }
};

// One complete JPEG file in memory.
class JpegBuffer {
  public:
    JpegBuffer() = default;
    JpegBuffer(unsigned char* data, std::size_t size) : data_(data), size_(size) {}

    const unsigned char* data() const { return data_.get(); }
    std::size_t size() const { return size_; }
    std::string str() const { return std::string(reinterpret_cast<const char*>(data()), size()); }

  private:
    struct Free {
        void operator()(unsigned char* p) const { std::free(p); }
    };
    std::unique_ptr<unsigned char, Free> data_;
    std::size_t size_ = 0;
};

// Images with more pixels than this (width x height of the first frame) are refused before
// any pixel is decoded, so that a small file declaring a huge canvas cannot exhaust memory.
inline constexpr unsigned long long kMaxPixels = 180'000'000ULL;

// Decodes the image held in `bytes` (format recognised from the content; first frame of a
// multi-frame image) and flattens it: transparency composited onto white in proportion to
// alpha, everything else converted to 8-bit sRGB. Never resizes, crops or rotates. `bytes`
// may be released when this returns. Throws on failure.
FlatImage flatten_image(const std::string& bytes);

// Reads the file at `path` whole and flattens it. Throws on failure.
FlatImage open_flattened(const std::string& path);

// The markers libvips' own JPEG writer would put into a JPEG of `img` (an 8-bit sRGB image in
// memory with the source's metadata): the EXIF brought up to date with the image's size,
// resolution and orientation, then XMP, IPTC and the colour profile. Throws on failure.
std::vector<JpegMarker> jpeg_metadata_markers(const vips::VImage& img);

// A sequential (baseline) JPEG of the flattened image at `quality` with optimised Huffman
// tables and 4:2:0 chroma subsampling at every quality, carrying `img.markers`. Encoded by
// libjpeg straight from the pixels in memory. Throws on failure.
JpegBuffer encode_jpeg(const FlatImage& img, int quality);

}  // namespace kestrova
