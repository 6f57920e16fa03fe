/*
 * Lets tests drive a run without a real window and then compare what it asked for. Each request is
 * appended to one list as it arrives, optional hooks let a test act in the middle of a run, and
 * drain() empties the log queue for comparison.
 */
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "common/log_channel.hpp"
#include "download/run_ui.hpp"

namespace kestrova::test {

// Records what a run asks of the window, in order, as short texts.
class FakeRunUi : public RunUi {
  public:
    std::vector<std::string> calls;
    std::vector<double> progress_values;
    std::vector<std::string> statuses;
    bool compress = false;
    int compress_reads = 0;
    // Hooks may stay empty. They run after the call is recorded, so a hook already finds its own
    // entry in `calls`.
    std::function<void()> on_item;
    std::function<void()> on_reset;

    bool compress_option() override {
        ++compress_reads;
        return compress;
    }
    void show_item_done(double percent, const std::string& status) override {
        progress_values.push_back(percent);
        statuses.push_back(status);
        calls.push_back("item " + status);
        if (on_item)
            on_item();
    }
    void show_info(const std::string& title, const std::string& text) override {
        calls.push_back("info " + title + "|" + text);
    }
    void show_error(const std::string& title, const std::string& text) override {
        calls.push_back("error " + title + "|" + text);
    }
    void reset_controls() override {
        calls.push_back("reset");
        if (on_reset)
            on_reset();
    }
};

// The messages queued on `log`, without their time stamps.
inline std::vector<std::string> drain(LogChannel& log) {
    std::vector<std::string> out;
    std::string line;
    // The prefix is 11 characters and the newline one more: "[12:34:56] done\n" has 16, so 16 - 12
    // = 4 are kept, "done".
    while (log.try_pop(line)) {
        // "[HH:MM:SS] message\n"
        out.push_back(line.substr(11, line.size() - 12));
    }
    return out;
}

}  // namespace kestrova::test
