// archive_bench <folder> <list file>: packs the listed files (one path a line) with create_zip
// and prints the log line; exits 1 when no archive was made.
#include <atomic>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "download/results_archive.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: archive_bench <folder> <list file>\n";
        return 2;
    }
    std::vector<std::string> files;
    std::ifstream list(argv[2]);
    for (std::string line; std::getline(list, line);) {
        if (!line.empty())
            files.push_back(line);
    }
    std::atomic<bool> cancel{false};
    const auto result = kestrova::create_zip(argv[1], files, cancel,
                                             [](std::string_view s) { std::cout << s << '\n'; });
    return result ? 0 : 1;
}
