#pragma once

#include <vips/vips8>

#include <cstddef>
#include <memory>
#include <string>

namespace kestrova {

// A decoded image flattened to 8-bit sRGB, three bands, held in memory with the source's
// metadata (EXIF with its orientation, XMP, IPTC, an RGB colour profile) that every encoding of
// it carries.
struct FlatImage {
    vips::VImage image;

    int width() const { return image.width(); }
    int height() const { return image.height(); }
};

// One complete JPEG file in memory, as libvips' writer returns it.
class JpegBuffer {
  public:
    explicit JpegBuffer(VipsBlob* blob) : blob_(blob) {}

    const unsigned char* data() const { return static_cast<const unsigned char*>(area()->data); }
    std::size_t size() const { return area()->length; }
    std::string str() const { return std::string(reinterpret_cast<const char*>(data()), size()); }

  private:
    struct Unref {
        void operator()(VipsBlob* b) const { vips_area_unref(VIPS_AREA(b)); }
    };
    const VipsArea* area() const { return VIPS_AREA(blob_.get()); }
    std::unique_ptr<VipsBlob, Unref> blob_;
};

// Images with more pixels than this (width x height of the first frame) are refused before
// any pixel is decoded, so that a small file declaring a huge canvas cannot exhaust memory.
inline constexpr unsigned long long kMaxPixels = 180'000'000ULL;

// Decodes the image held in `bytes` (format recognised from the content; first frame of a
// multi-frame image) and flattens it: transparency composited onto white in proportion to
// alpha, everything else converted to 8-bit sRGB. Never crops; never resizes or rotates unless
// `max_side` (pixels, 0 = no limit) is below the image's longer side: the image is then scaled
// down to fit it, turned upright by its orientation tag (which then says so). `bytes` may be
// released when this returns. Throws on failure.
FlatImage flatten_image(const std::string& bytes, int max_side = 0);

// Reads the file at `path` whole and flattens it; `mode`, when given, receives the file's
// permission bits. The file is reopened as the run's own (PendingFiles::reopen), and one larger
// than the per-item limit is refused before it is read. Throws on failure.
FlatImage open_flattened(const std::string& path, unsigned* mode = nullptr, int max_side = 0);

// Has the image library read the header of the image whose first bytes are `start` (enough
// of them to hold the header), no pixel. Throws when no loader recognises the content or its
// header cannot be read.
void check_image_header(const std::string& start);

}  // namespace kestrova
