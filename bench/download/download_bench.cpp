// download_bench <table.csv> <output folder>: one whole run through the real engine with a
// window that does nothing. Prints "items=<n> success=<n> run_seconds=<s> peak_rss_kb=<n>":
// the time of the run itself (the program's start-up, with its many image libraries to load,
// happens once per window, not per run) and the process's peak resident memory.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/local_time.hpp"
#include "common/log_channel.hpp"
#include "download/download_engine.hpp"
#include "download/run_ui.hpp"
#include "peak_rss.hpp"

namespace {

// The archive is not part of what is compared here (the peers write no archive): the window
// "cancels" once the last item is done, which leaves every item downloaded and skips it.
class NoWindow : public kestrova::RunUi {
  public:
    kestrova::DownloadEngine* engine = nullptr;
    int items = 0;

    bool compress_option() override { return false; }
    void show_item_done(double, const std::string&) override {
        if (++items == engine->items_total())
            engine->cancel_flag = true;
    }
    void show_info(const std::string&, const std::string&) override {}
    void show_error(const std::string&, const std::string& text) override {
        std::fprintf(stderr, "%s\n", text.c_str());
    }
    void reset_controls() override {}
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: download_bench <table.csv> <output folder> [jobs]\n");
        return 2;
    }
    kestrova::LogChannel log;
    NoWindow ui;
    kestrova::DownloadEngine engine(log, ui);
    ui.engine = &engine;
    // A fourth argument: the console's run with that many items on their way at once.
    kestrova::RunSettings settings;
    if (argc == 4)
        settings.jobs = std::atoi(argv[3]);
    engine.begin_run(settings);
    const auto t0 = std::chrono::steady_clock::now();
    engine.download_task(argv[1], argv[2]);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - t0;
    std::string line;
    while (log.try_pop(line)) {
    }
    std::printf("items=%d success=%d run_seconds=%.6f peak_rss_kb=%ld\n", engine.items_total(),
                engine.results().success, took.count(), kestrova::bench::peak_rss_kib());
    return engine.results().success == engine.items_total() ? 0 : 1;
}
