// A long headless run through the real engine against the loopback server, for
// scripts/reliability: long_run <items> <every> <folder>.
// Writes a table of <items> rows into <folder> (small images of every kind, mixed with a 404, a
// refused connection and an image that does not decode), runs it into <folder>/out and prints
// the open file descriptors and resident memory every <every> items, then the counts:
//   long_run: item <n> fds <k> rss_kb <r>
//   long_run: success <s> expected <s'> failed <f> expected <f'> summary <line>
// Exit 0 when the counts and the summary are right and the open descriptors stayed the same
// from sample to sample. <folder>/out is emptied first.
#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/diag_log.hpp"
#include "common/local_time.hpp"
#include "common/log_channel.hpp"
#include "download/download_engine.hpp"
#include "download/loopback_server.hpp"
#include "download/run_ui.hpp"
#include "imaging/image_processor.hpp"

using namespace kestrova;

namespace {

int open_fds() {
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (const dirent* e = ::readdir(d)) {
            if (e->d_name[0] != '.')
                ++n;
        }
        ::closedir(d);
    }
    return n - 1;  // the listing's own descriptor
}

long rss_kb() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long kb = 0;
            status >> kb;
            return kb;
        }
        status.ignore(1 << 12, '\n');
    }
    return -1;
}

// The window's part, headless: it takes the log lines as its drain would, and samples the
// process every `every` items.
class SamplingUi : public RunUi {
  public:
    SamplingUi(LogChannel& log, int every) : log_(log), every_(every) {}

    std::string summary;
    int items = 0;
    int min_fds = 1 << 30;
    int max_fds = 0;

    bool compress_option() override { return false; }
    void show_item_done(double, const std::string&) override {
        ++items;
        std::string line;
        while (log_.try_pop(line)) {
        }
        if (items % every_ == 0) {
            const int fds = open_fds();
            min_fds = std::min(min_fds, fds);
            max_fds = std::max(max_fds, fds);
            std::printf("long_run: item %d fds %d rss_kb %ld\n", items, fds, rss_kb());
            std::fflush(stdout);
        }
    }
    void show_info(const std::string&, const std::string& text) override { summary = text; }
    void show_error(const std::string&, const std::string& text) override { summary = text; }
    void reset_controls() override {}

  private:
    LogChannel& log_;
    int every_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4)
        return 2;
    const int count = std::atoi(argv[1]);
    const int every = std::atoi(argv[2]);
    const std::string folder = argv[3];
    imaging_startup(argv[0]);
    diag_log_setup();

    test::LoopbackServer server({"--lifetime", "7200"});
    const std::string refused = "http://127.0.0.1:" + std::to_string(test::refused_port());
    // Twenty kinds of row: 17 saved (one converted from WebP), 3 failed.
    std::vector<std::string> urls;
    for (int k = 0; k < 14; ++k)
        urls.push_back(server.url("/img/png/a.png"));
    urls.push_back(server.url("/img/jpeg/a.jpg"));
    urls.push_back(server.url("/img/gif/a.gif"));
    urls.push_back(server.url("/img/webp/a.webp"));
    urls.push_back(server.url("/status/404/a.jpg"));
    urls.push_back(refused + "/a.jpg");
    urls.push_back(server.url("/img/undecodable/a.webp"));
    std::filesystem::remove_all(folder + "/out");
    std::filesystem::create_directories(folder);
    const std::string table = folder + "/table.csv";
    {
        std::ofstream out(table);
        out << "url,sku\n";
        for (int i = 0; i < count; ++i)
            out << urls[static_cast<std::size_t>(i) % urls.size()] << ",item" << i << "\n";
    }

    LogChannel log;
    SamplingUi ui(log, every);
    DownloadEngine engine(log, ui);
    engine.begin_run();
    engine.download_task(table, folder + "/out");

    const int per_round_ok = 17;
    const int expected_ok = count / 20 * per_round_ok + std::min(count % 20, per_round_ok);
    const int expected_failed = count - expected_ok;
    std::printf("long_run: item %d fds %d rss_kb %ld\n", ui.items, open_fds(), rss_kb());
    std::printf("long_run: success %d expected %d failed %d expected %d summary %s\n",
                engine.results().success, expected_ok, engine.results().failed, expected_failed,
                ui.summary.c_str());
    const std::string summary_head = "完成！成功: " + std::to_string(expected_ok) +
                                     ", 失败: " + std::to_string(expected_failed) + ", 耗时: ";
    const bool right = engine.results().success == expected_ok &&
                       engine.results().failed == expected_failed && ui.items == count &&
                       ui.summary.starts_with(summary_head) && ui.min_fds == ui.max_fds;
    return right ? 0 : 1;
}
