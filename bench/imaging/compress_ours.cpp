// Times ImageProcessor::compress_image on copies of the given files.
//   imaging_bench_ours [--max-side PX] <scratch-folder> <file>...
// Prints "<file name> <seconds> <bytes>" per file. Each file is copied into the scratch folder
// first (not timed), so the inputs stay as they were.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/diag_log.hpp"
#include "imaging/image_processor.hpp"

int main(int argc, char** argv) {
    int max_side = 0;
    if (argc > 2 && std::string(argv[1]) == "--max-side") {
        max_side = std::stoi(argv[2]);
        argv += 2;
        argc -= 2;
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s [--max-side PX] <scratch-folder> <file>...\n", argv[0]);
        return 2;
    }
    kestrova::diag_log_setup();
    kestrova::imaging_startup(argv[0]);
    namespace fs = std::filesystem;
    const fs::path scratch = argv[1];
    int failures = 0;
    for (int i = 2; i < argc; ++i) {
        const fs::path src = argv[i];
        // A fresh name per file: the image operations remember the identity of each file they
        // wrote and refuse another file later put at that name (the warm-up repeats files).
        const fs::path copy = scratch / (std::to_string(i) + "_" + src.filename().string());
        fs::copy_file(src, copy, fs::copy_options::overwrite_existing);
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = kestrova::ImageProcessor::compress_image(copy.string(), 50, 80, max_side);
        const auto t1 = std::chrono::steady_clock::now();
        failures += ok ? 0 : 1;
        std::printf("%s %.6f %ju\n", src.filename().c_str(),
                    std::chrono::duration<double>(t1 - t0).count(),
                    static_cast<std::uintmax_t>(fs::file_size(copy)));
        if (std::getenv("KEEP_OUTPUT") == nullptr)
            fs::remove(copy);
    }
    return failures == 0 ? 0 : 1;
}
