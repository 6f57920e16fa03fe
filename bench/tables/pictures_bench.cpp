// Saves every picture of a workbook into a folder as a run does, without the archive step:
//   pictures_bench <workbook> <folder>  ->  "<seconds> <saved> <peak_rss_kib>"
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "common/log_channel.hpp"
#include "common/run_names.hpp"
#include "download/http_session.hpp"
#include "download/item_journey.hpp"
#include "input/data_parser.hpp"
#include "peak_rss.hpp"
#include "quiet_ui.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: pictures_bench <workbook> <folder>\n");
        return 2;
    }
    const auto t0 = std::chrono::steady_clock::now();
    try {
        const auto items = kestrova::DataParser::parse_file(argv[1]);
        kestrova::LogChannel log;
        kestrova::bench::QuietUi ui;
        kestrova::HttpSession session;
        const std::atomic<bool> cancel{false};
        kestrova::RunNames names;
        std::filesystem::create_directories(argv[2]);
        // Each picture through the journey a run gives it, numbered names as the window's.
        kestrova::ItemJourney journey({log, ui, session, cancel, names}, kestrova::RunSettings{},
                                      argv[1], argv[2], items);
        std::size_t saved = 0;
        std::string line;
        for (std::size_t k = 0; k < items.size(); ++k) {
            if (items[k].source == kestrova::ItemSource::Picture &&
                journey.run(k).outcome == kestrova::Outcome::saved)
                ++saved;
            while (log.try_pop(line)) {
            }
        }
        const std::chrono::duration<double> dt = std::chrono::steady_clock::now() - t0;
        std::printf("%.6f %zu %ld\n", dt.count(), saved, kestrova::bench::peak_rss_kib());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
