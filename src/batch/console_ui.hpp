#pragma once

#include <string>

#include "download/run_ui.hpp"

namespace kestrova {

class DownloadEngine;
class LogChannel;

// The run shown on a terminal or written to a pipe. The log lines go to standard output as the
// window's pane shows them, with control characters escaped. On a terminal one progress line is
// redrawn in place under them. Everything runs on the thread that runs the run.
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

    // The run whose count and start time the progress line shows.
    void follow(const DownloadEngine& engine) { engine_ = &engine; }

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
    // Writes the queued lines (in quiet mode, only the one ending in `summary`).
    void print_lines(const std::string* summary = nullptr);
    void draw_progress();
    void clear_progress();

    LogChannel& log_;
    Settings settings_;
    const DownloadEngine* engine_ = nullptr;
    int processed_ = 0;
    double percent_ = 0;
    bool progress_shown_ = false;
    bool finished_ = false;
    bool run_failed_ = false;
};

}  // namespace kestrova
