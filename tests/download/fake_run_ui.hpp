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
    std::function<void()> on_refresh;
    std::function<void()> on_reset;

    void set_progress(double value) override {
        value_ = value;
        progress_values.push_back(value);
        calls.push_back("progress");
    }
    double progress() override { return value_; }
    void update_status(const std::string& message) override {
        statuses.push_back(message);
        calls.push_back("status " + message);
    }
    bool compress_option() override {
        ++compress_reads;
        return compress;
    }
    void refresh() override {
        calls.push_back("refresh");
        if (on_refresh)
            on_refresh();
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

  private:
    double value_ = 0;
};

// The messages queued on `log`, without their time stamps.
inline std::vector<std::string> drain(LogChannel& log) {
    std::vector<std::string> out;
    std::string line;
    while (log.try_pop(line)) {
        // "[HH:MM:SS] message\n"
        out.push_back(line.substr(11, line.size() - 12));
    }
    return out;
}

}  // namespace kestrova::test
