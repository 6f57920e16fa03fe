#pragma once

#include <optional>
#include <string>
#include <variant>

namespace kestrova {

// The most items a run keeps on their way at once: more gains nothing once the link is full,
// and a small shop's server may take it for an attack.
constexpr int MAX_JOBS = 16;

// What the console front end was asked to do. The defaults are the window's.
struct BatchOptions {
    std::string table;
    std::string output = "downloaded_images";
    bool compress = false;
    std::optional<std::string> failed_file;
    bool quiet = false;
    bool verbose = false;
    // The folder mirrors the table: existing files are brought up to date, or left alone.
    bool update = false;
    bool skip_existing = false;
    // Items on their way at once (1 to MAX_JOBS); 1 is the window's one at a time.
    int jobs = 1;
    // Seconds without data after which a request fails; the connect time-out stays as it is.
    double timeout = 15;
};

// The options, or the exit status when there is nothing to run: 0 after the help was printed
// (standard output), 2 after a Chinese message on standard error.
std::variant<BatchOptions, int> parse_batch_options(int argc, char** argv);

}  // namespace kestrova
