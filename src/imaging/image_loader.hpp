#pragma once

#include <vips/vips8>

#include <string>

namespace kestrova {

// The libvips decoder for the image held in `bytes`, by its class name (for example
// "VipsForeignLoadJpegBuffer"): the one libvips itself would pick from the content. Throws,
// in the program's words, when the content is no image or a format the program does not read.
const char* find_loader(const std::string& bytes);

// Whether `loader` gives the pixels already turned as the picture is shown. A HEIF file turns
// its picture with transform boxes of its own, which the decoder applies; an EXIF orientation
// such a file also carries is informative only and no longer describes the pixels.
bool loader_orients_pixels(const char* loader);

// The image in `bytes` opened by `loader` for one sequential read, refusing truncated data.
// Only the header has been read when this returns.
vips::VImage load_header(const char* loader, const std::string& bytes);

}  // namespace kestrova
