/*
 * Puts a run's log lines, diagnostics and progress line on the console from several threads
 * without mixing them. Logging a line only sets a flag; the printer thread then wakes, empties the
 * queue and writes under mutex_, as the run's own callbacks do. start hooks into the log and the
 * diagnostics, and finish drains the queue before stop unhooks both.
 */
#include "batch/console_ui.hpp"

#include <chrono>
#include <cstdio>
#include <string>

#include "common/diag_log.hpp"
#include "common/local_time.hpp"
#include "common/log_channel.hpp"
#include "common/text.hpp"
#include "download/download_engine.hpp"
#include "download/naming.hpp"

namespace kestrova {

namespace {

constexpr int kBarWidth = 30;

void write_to(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    // Flushed at once, because a pipe is buffered in blocks and the progress line has no newline
    // that would push it out on a terminal.
    std::fflush(stream);
}

}  // namespace

ConsoleUi::ConsoleUi(LogChannel& log, Settings settings) : log_(log), settings_(settings) {}

ConsoleUi::~ConsoleUi() {
    stop();
}

void ConsoleUi::start(const DownloadEngine& engine) {
    engine_ = &engine;
    start_time_ = engine.start_time();
    diag_log_writer([this](std::string_view line) { write_diag(line); });
    // In quiet mode the lines wait for the summary, which picks its own line out of them.
    if (settings_.quiet)
        return;
    log_.on_line([this] { wake(); });
    printer_ = std::jthread([this](std::stop_token stop) { print_loop(stop); });
}

void ConsoleUi::stop() {
    if (!engine_)
        return;  // never started
    // Not joinable in quiet mode, which starts no printer, nor after an earlier stop, so finish,
    // reset_controls and the destructor can all end up here.
    if (printer_.joinable()) {
        printer_.request_stop();
        printer_.join();
    }
    log_.on_line({});
    diag_log_writer({});
}

void ConsoleUi::print_loop(std::stop_token stop) {
    using namespace std::chrono_literals;
    while (!stop.stop_requested()) {
        {
            std::unique_lock lock(wake_mutex_);
            // On a terminal the time moves on while an item takes long.
            if (settings_.progress)
                woken_cv_.wait_for(lock, stop, 1s, [this] { return woken_; });
            else
                woken_cv_.wait(lock, stop, [this] { return woken_; });
            // Cleared before the queue is read: a line logged during the printing sets it again
            // and gets another pass.
            woken_ = false;
        }
        std::lock_guard lock(mutex_);
        print_lines();
    }
}

void ConsoleUi::wake() {
    {
        // Under the lock, so the wake-up cannot fall between the printer's check of the flag and
        // its going to sleep.
        std::lock_guard lock(wake_mutex_);
        woken_ = true;
    }
    woken_cv_.notify_one();
}

bool ConsoleUi::compress_option() {
    return settings_.compress;
}

void ConsoleUi::show_item_done(double percent, const std::string&) {
    std::lock_guard lock(mutex_);
    ++processed_;
    percent_ = percent;
    print_lines();
}

void ConsoleUi::show_info(const std::string&, const std::string& text) {
    std::lock_guard lock(mutex_);
    // The text doubles as the filter that picks the summary line out of the queue in quiet mode.
    print_lines(&text);
}

void ConsoleUi::show_error(const std::string&, const std::string& text) {
    // The line below keeps what follows the first line break; without one, npos + 1 wraps to 0 and
    // the whole text stays.
    run_failed_ = true;
    // A run that could not go on has no summary: its error line stands in for one.
    const std::string line = "系统错误: " + text.substr(text.find('\n') + 1);
    std::lock_guard lock(mutex_);
    print_lines(&line);
}

void ConsoleUi::reset_controls() {
    finish();
}

void ConsoleUi::finish() {
    {
        std::lock_guard lock(mutex_);
        // Set before printing, so that print_lines does not draw the progress line again.
        finished_ = true;
        print_lines();
        clear_progress();
    }
    // Outside the lock: the printer may be waiting for mutex_, and joining it while holding that
    // would never return.
    stop();
}

void ConsoleUi::write_diag(std::string_view line) {
    std::lock_guard lock(mutex_);
    // What was logged before it is shown before it; in quiet mode those lines wait for the
    // summary.
    const std::string before = settings_.quiet ? std::string() : take_lines(nullptr);
    clear_progress();
    if (!before.empty())
        write_to(stdout, before);
    write_to(stderr, line);
    draw_progress();
}

std::string ConsoleUi::take_lines(const std::string* summary) {
    std::string out;
    std::string line;
    // In quiet mode a popped line that does not match is dropped for good. With the summary
    // "done", "[12:00:05] done" is kept and "[12:00:05] not done" is not, as "] " must stand right
    // before it.
    while (log_.try_pop(line)) {
        // "[HH:MM:SS] message\n"
        if (settings_.quiet && !(summary && line.ends_with("] " + *summary + "\n")))
            continue;
        out += escape_controls(line);
    }
    return out;
}

void ConsoleUi::print_lines(const std::string* summary) {
    const std::string out = take_lines(summary);
    if (!out.empty()) {
        clear_progress();
        write_to(stdout, out);
    }
    draw_progress();
}

void ConsoleUi::draw_progress() {
    if (!settings_.progress || settings_.quiet || finished_ || !engine_)
        return;
    // Known once the table is read.
    const int total = engine_->items_total();
    if (total <= 0)
        return;
    // Multiplied before dividing, as whole numbers: 7 of 20 items give 210 / 20 = 10 marks and 20
    // dashes, where 7 / 20 alone would be 0.
    const int filled = kBarWidth * processed_ / total;
    const auto elapsed = static_cast<long long>(wall_clock_seconds() - start_time_);
    // Returns to the line's start and erases it, so a shorter text leaves no rest of a longer one.
    const std::string text = "\r\x1b[K[" + std::string(static_cast<std::size_t>(filled), '#') +
                             std::string(static_cast<std::size_t>(kBarWidth - filled), '-') + "] " +
                             std::to_string(processed_) + "/" + std::to_string(total) + " " +
                             format_percent(percent_) + "% 已用 " + std::to_string(elapsed) + "秒";
    write_to(stdout, text);
    progress_shown_ = true;
}

void ConsoleUi::clear_progress() {
    // Keeps the erase codes out of the output when no progress line was drawn.
    if (!progress_shown_)
        return;
    write_to(stdout, "\r\x1b[K");
    progress_shown_ = false;
}

}  // namespace kestrova
