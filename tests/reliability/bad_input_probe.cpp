// One hostile file in a process of its own, so that scripts/reliability can measure the peak
// memory it costs: bad_input_probe <image or .xlsx file> <empty work folder>.
// Exit 0: failed cleanly (for the largest inputs still accepted, named largest_*: was read or
// converted); 1: it did not; anything else is a crash.
#include <cstdio>
#include <string>

#include "bad_input_check.hpp"
#include "common/text.hpp"

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    using namespace kestrova;
    imaging_startup(argv[0]);
    const std::string path = argv[1];
    const test::Outcome out = to_lower(std::string(path_extension(path))) == ".xlsx"
                                  ? test::try_table(path)
                                  : test::try_image(path, argv[2]);
    if (std::string(last_component(path)).starts_with("largest_")) {
        const bool accepted =
            out.detail.starts_with("read ") || out.detail.starts_with("converted to ");
        std::printf("%s %s\n", accepted ? "accepted" : "NOT ACCEPTED", out.detail.c_str());
        return accepted ? 0 : 1;
    }
    std::printf("%s %s\n", out.clean ? "clean" : "NOT CLEAN", out.detail.c_str());
    return out.clean ? 0 : 1;
}
