#pragma once

#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "download/run_ui.hpp"

namespace kestrova {

class DownloadEngine;
class LogChannel;

// The run shown on a terminal or written to a pipe. The log lines go to standard output as the
// window's pane shows them, with control characters escaped, as soon as they are logged. On a
// terminal one progress line is redrawn in place under them, every second while the run goes.
// The diagnostic lines on standard error pass through here too: every line, on either stream,
// clears the progress line first and draws it again after, under one lock.
class ConsoleUi final : public RunUi {
  public:
    struct Settings {
        bool compress = false;
        // Only the summary line.
        bool quiet = false;
        // The progress line; for a terminal only.
        bool progress = false;
    };

    ConsoleUi(LogChannel& log, Settings settings);
    ~ConsoleUi() override;
    ConsoleUi(const ConsoleUi&) = delete;
    ConsoleUi& operator=(const ConsoleUi&) = delete;

    // Call once, after engine.begin_run: from now on the lines are printed as they come, and the
    // progress line shows this run's count and time.
    void start(const DownloadEngine& engine);

    bool compress_option() override;
    void show_item_done(double percent, const std::string& status) override;
    void show_info(const std::string& title, const std::string& text) override;
    void show_error(const std::string& title, const std::string& text) override;
    void reset_controls() override;

    // Prints what is still queued; the progress line is gone for good.
    void finish();

    // True once the run ended with an error instead of a summary.
    bool run_failed() const { return run_failed_; }

  private:
    // The printer's thread: prints each line as it comes and, on a terminal, redraws the
    // progress line once a second, until stopped.
    void print_loop(std::stop_token stop);
    void wake();
    // Stops the printer and gives the log and the diagnostic lines back.
    void stop();
    void write_diag(std::string_view line);

    // With mutex_ held.
    // The queued lines, escaped (in quiet mode, only the one ending in `summary`).
    std::string take_lines(const std::string* summary);
    // Writes them, then the progress line.
    void print_lines(const std::string* summary = nullptr);
    void draw_progress();
    void clear_progress();

    LogChannel& log_;
    const Settings settings_;
    const DownloadEngine* engine_ = nullptr;
    double start_time_ = 0;
    bool run_failed_ = false;

    // Held while writing to either stream, and for what the progress line shows.
    std::mutex mutex_;
    int processed_ = 0;
    double percent_ = 0;
    bool progress_shown_ = false;
    bool finished_ = false;

    // Never held while writing: whoever logs (the interrupt's thread too) never waits for a
    // terminal or a pipe.
    std::mutex wake_mutex_;
    std::condition_variable_any woken_cv_;
    bool woken_ = false;

    // Last: stopped and joined before anything it uses goes.
    std::jthread printer_;
};

}  // namespace kestrova
