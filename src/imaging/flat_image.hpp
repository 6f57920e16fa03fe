#pragma once

#include <vips/vips8>

#include <cstddef>
#include <string>

namespace kestrova {

// A decoded image flattened to 8-bit sRGB, three bands, held in memory, with the source's
// metadata (EXIF with its orientation, ICC profile, XMP) attached.
struct FlatImage {
    vips::VImage image;

    int width() const { return image.width(); }
    int height() const { return image.height(); }
};

// One complete JPEG file in memory.
class JpegBuffer {
  public:
    JpegBuffer() = default;
    explicit JpegBuffer(VipsBlob* blob) : blob_(blob) {}
    JpegBuffer(JpegBuffer&& o) noexcept : blob_(o.blob_) { o.blob_ = nullptr; }
    JpegBuffer& operator=(JpegBuffer&& o) noexcept {
        if (this != &o) {
            reset();
            blob_ = o.blob_;
            o.blob_ = nullptr;
        }
        return *this;
    }
    JpegBuffer(const JpegBuffer&) = delete;
    JpegBuffer& operator=(const JpegBuffer&) = delete;
    ~JpegBuffer() { reset(); }

    const unsigned char* data() const;
    std::size_t size() const;
    std::string str() const { return std::string(reinterpret_cast<const char*>(data()), size()); }

  private:
    void reset();
    VipsBlob* blob_ = nullptr;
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

}  // namespace kestrova
