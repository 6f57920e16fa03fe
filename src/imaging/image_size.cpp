/*
 * Sizes an image by loading its file whole and opening just the header.
 */
#include "imaging/image_size.hpp"

#include "common/file_ops.hpp"
#include "imaging/image_loader.hpp"
#include "imaging/vips_support.hpp"

namespace kestrova {

std::uint64_t image_pixels(const std::string& path) {
    try {
        ensure_vips_started();
        const std::string bytes = read_whole_file(path);
        const vips::VImage header = load_header(find_loader(bytes), bytes);
        // Widened before multiplying: 50000 x 50000 is 2500000000, too big for a 32-bit int.
        return static_cast<std::uint64_t>(header.width()) *
               static_cast<std::uint64_t>(header.height());
    } catch (...) {
        // libvips' error text accumulates, so leftovers would show up in a later failure's
        // message.
        vips_error_clear();
        return 0;
    }
}

}  // namespace kestrova
