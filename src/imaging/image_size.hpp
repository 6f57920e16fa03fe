#pragma once

#include <cstdint>
#include <string>

namespace kestrova {

// The number of pixels of the image in the file at `path`, from its header alone; 0 when the
// file is no image the program reads (or cannot be read). What decoding it will take in
// memory grows with it, which is what a run weighs before it works on several images at once.
std::uint64_t image_pixels(const std::string& path);

}  // namespace kestrova
