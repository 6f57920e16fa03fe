// Times one DataParser::parse_file call and reports it with the process's peak resident memory:
//   tables_bench <path>  ->  "<seconds> <items> <peak_rss_kib>"
// A table that is refused gives -1 items (and exit status 1): a hostile file may be either.
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>

#include "input/data_parser.hpp"
#include "peak_rss.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tables_bench <table file>\n");
        return 2;
    }
    const auto t0 = std::chrono::steady_clock::now();
    try {
        const auto items = kestrova::DataParser::parse_file(argv[1]);
        const std::chrono::duration<double> dt = std::chrono::steady_clock::now() - t0;
        std::printf("%.6f %zu %ld\n", dt.count(), items.size(), kestrova::bench::peak_rss_kib());
        std::fflush(stdout);
        // The items would live on in the program; their teardown is not part of reading.
        std::quick_exit(0);
    } catch (const std::exception& e) {
        const std::chrono::duration<double> dt = std::chrono::steady_clock::now() - t0;
        std::printf("%.6f -1 %ld\n", dt.count(), kestrova::bench::peak_rss_kib());
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
