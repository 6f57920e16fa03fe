// Saves every picture of a workbook into a folder as a run does, without the archive step:
//   pictures_bench <workbook> <folder>  ->  "<seconds> <saved> <peak_rss_kib>"
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "common/log_channel.hpp"
#include "download/download_engine.hpp"
#include "input/data_parser.hpp"
#include "input/xlsx/zip_package.hpp"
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
        kestrova::DownloadEngine engine(log, ui);
        const kestrova::ZipPackage pkg(argv[1]);
        std::filesystem::create_directories(argv[2]);
        std::size_t saved = 0;
        std::string line;
        for (const kestrova::DownloadItem& item : items) {
            if (item.source == kestrova::ItemSource::Picture &&
                engine.save_picture(pkg, item.url,
                                    kestrova::DownloadEngine::sanitize_filename(item.sku), argv[2],
                                    nullptr))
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
