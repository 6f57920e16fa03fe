#pragma once

#include <functional>
#include <optional>
#include <string>

namespace kestrova {

// Starts the image library now. Optional: the operations start it themselves with the first
// image, on the thread that calls them, which is how the program leaves it to its worker (the
// start costs about as much as opening the window). Later calls do nothing.
void imaging_startup(const char* argv0);

// Defined in imaging/flat_image.hpp: a decoded image flattened to 8-bit RGB in memory, and one
// JPEG encoding held in memory.
struct FlatImage;
class JpegBuffer;
class WholeFile;

// Gives the name for a new file from the name wanted for it: the wanted one when free, else
// another free name.
using NameChooser = std::function<std::string(const std::string& wanted)>;

// How convert_to_jpg names and writes its file; by default as the unique-name rule says.
struct ConvertOptions {
    // Gives the name for the new file from the one wanted; none: the first free
    // "{stem}_{n}.jpg".
    NameChooser choose_name = {};
    // When set, the image is read from this file instead (a body still under its temporary
    // name), which the caller keeps and removes; `image_path` then only names the result and
    // the error line.
    std::string read_from = {};
    // The new file replaces a regular file of the chosen name (an update of a mirrored folder)
    // instead of taking the next free name.
    bool replace = false;
};

// Converts saved images to JPEG and recompresses them towards a size window. Stateless; the
// operations never throw: failures go to the diagnostic log at error level.
class ImageProcessor {
  public:
    ImageProcessor() = delete;

    // Writes the image at `image_path` as JPEG (quality 85) to its stem + ".jpg", or to the
    // name `options.choose_name` gives for that, then removes the source. Unless asked to
    // replace, the new file never replaces one: should another program have taken the chosen
    // name meanwhile, the next one is used. Returns the path written.
    static std::optional<std::string> convert_to_jpg(const std::string& image_path,
                                                     const ConvertOptions& options = {});

    // Rewrites the file as JPEG at the quality found by the size search (KB of 1024 bytes).
    // With `max_side` (pixels, 0 = none) an image whose longer side is beyond it is first scaled
    // down to it, and the search runs on the scaled image; else the pixel size is kept.
    static bool compress_image(const std::string& image_path, double target_min = 50,
                               double target_max = 80, int max_side = 0);

    // The steps of a run's save, from one file not yet named to another (`to`, written but
    // not committed): the item's final name appears only with its final form. A failure is
    // logged naming `shown` (the final file) and its text put in `cause` when given.
    // The image in `from` as JPEG at the conversion quality.
    static bool convert_into(const std::string& from, WholeFile& to, const std::string& shown,
                             std::string* cause = nullptr);
    // The image in `from` recompressed as compress_image does.
    static bool compress_into(const std::string& from, WholeFile& to, const std::string& shown,
                              double target_min = 50, double target_max = 80, int max_side = 0);
    // Whether the image library recognises the image whose first bytes are `start` (those
    // that hold its header) by its header. Throws std::runtime_error with the cause when it
    // does not.
    static void check_header(const std::string& start);

    // One sequential JPEG of `img` at `quality` with optimised Huffman tables, in memory.
    // Throws on failure.
    static JpegBuffer _compress_to_buffer(const FlatImage& img, int quality);

    // Replaces the file at `path` (or creates it) with all of `buffer`, with permissions `mode`,
    // never leaving a partly written file there: the bytes go to a temporary file in the same
    // folder, which is then renamed over `path`. Throws on failure, leaving `path` untouched.
    static void _save_buffer(const JpegBuffer& buffer, const std::string& path, unsigned mode);
};

}  // namespace kestrova
