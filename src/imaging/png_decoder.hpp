#pragma once

#include <vips/vips8>

#include <optional>
#include <string>

namespace kestrova {

// Decodes a plain PNG (8-bit grey, grey+alpha, RGB, RGBA, or a palette with or without
// transparency; not interlaced) held in `bytes` into an 8-bit sRGB image in memory,
// transparency composited onto white exactly as libvips' flatten does it, carrying the
// metadata of `header`, libvips' header-only image of the same bytes. Returns nothing when the
// file is not plain or anything at all goes wrong on the way (a truncated or corrupt file, a
// warning); libvips is then to decode it instead.
std::optional<vips::VImage> decode_plain_png(const std::string& bytes, const vips::VImage& header);

}  // namespace kestrova
