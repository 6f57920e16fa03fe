#pragma once

#include <vips/vips8>

#include <optional>
#include <string>

namespace kestrova {

// Decodes a plain JPEG (YCbCr, RGB or grey) held in `bytes` into an 8-bit sRGB image in memory
// carrying the metadata of `header`, libvips' header-only image of the same bytes. Returns
// nothing when the file is not plain or anything at all goes wrong on the way (a truncated or
// corrupt file, a warning); libvips is then to decode it instead.
std::optional<vips::VImage> decode_plain_jpeg(const std::string& bytes, const vips::VImage& header);

}  // namespace kestrova
