#pragma once

#include <vips/vips8>

#include <optional>

namespace kestrova {

// The short decoding paths write their pixels into an image of their own and take everything
// else from libvips' header-only image of the same file, so that the result carries exactly
// what libvips' own decoding would have attached.

// An empty 8-bit sRGB image in memory, three bands, the size and resolution of `header`, its
// rows ready to be written. Nothing when the memory cannot be had.
std::optional<vips::VImage> new_rgb_image(const vips::VImage& header);

// The metadata of `from` (EXIF and what libvips parsed from it, profile, XMP, ...) on `to`,
// every block of it copied.
void copy_metadata(const vips::VImage& from, vips::VImage& to);

}  // namespace kestrova
