#pragma once

#include <optional>
#include <string>

namespace kestrova {

// Call once at program start, before any thread uses the imaging operations.
void imaging_startup(const char* argv0);

// Converts saved images to JPEG and recompresses them towards a size window. Stateless; the
// operations never throw: failures go to the diagnostic log at error level.
class ImageProcessor {
  public:
    ImageProcessor() = delete;

    // Writes the image at `image_path` as JPEG (quality 85) to its stem + ".jpg", or the next
    // free name when that is taken, then removes the source. Returns the path written.
    static std::optional<std::string> convert_to_jpg(const std::string& image_path);

    // Rewrites the file as JPEG at the quality found by the size search (KB of 1024 bytes).
    static bool compress_image(const std::string& image_path, double target_min = 50,
                               double target_max = 80);
};

}  // namespace kestrova
