#pragma once

#include <vips/vips8>

#include <string>

namespace kestrova {

// The libvips decoder for the image held in `bytes`, by its class name (for example
// "VipsForeignLoadJpegBuffer"): the one libvips itself would pick from the content. Throws,
// in the program's words, when the content is no image or a format the program does not read.
const char* find_loader(const std::string& bytes);

// The image in `bytes` opened by `loader` for one sequential read, refusing truncated data.
// Only the header has been read when this returns.
vips::VImage load_header(const char* loader, const std::string& bytes);

}  // namespace kestrova
