#include "batch/console_ui.hpp"

#include <cstdio>
#include <string>

#include "common/local_time.hpp"
#include "common/log_channel.hpp"
#include "common/text.hpp"
#include "download/download_engine.hpp"
#include "download/naming.hpp"

namespace kestrova {

namespace {

constexpr int kBarWidth = 30;

void write_out(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

}  // namespace

ConsoleUi::ConsoleUi(LogChannel& log, Settings settings) : log_(log), settings_(settings) {}

bool ConsoleUi::compress_option() {
    return settings_.compress;
}

void ConsoleUi::show_item_done(double percent, const std::string&) {
    ++processed_;
    percent_ = percent;
    print_lines();
    draw_progress();
}

void ConsoleUi::show_info(const std::string&, const std::string& text) {
    print_lines(&text);
}

void ConsoleUi::show_error(const std::string&, const std::string& text) {
    run_failed_ = true;
    // A run that could not go on has no summary: its error line stands in for one.
    const std::string line = "系统错误: " + text.substr(text.find('\n') + 1);
    print_lines(&line);
}

void ConsoleUi::reset_controls() {
    finish();
}

void ConsoleUi::finish() {
    finished_ = true;
    print_lines();
    clear_progress();
}

void ConsoleUi::print_lines(const std::string* summary) {
    std::string out;
    std::string line;
    while (log_.try_pop(line)) {
        // "[HH:MM:SS] message\n"
        if (settings_.quiet && !(summary && line.ends_with("] " + *summary + "\n")))
            continue;
        out += escape_controls(line);
    }
    if (out.empty())
        return;
    clear_progress();
    write_out(out);
    draw_progress();
}

void ConsoleUi::draw_progress() {
    if (!settings_.progress || settings_.quiet || finished_ || !engine_ || processed_ == 0)
        return;
    const int total = engine_->total;
    const int filled = total > 0 ? kBarWidth * processed_ / total : 0;
    const auto elapsed = static_cast<long long>(wall_clock_seconds() - engine_->start_time);
    const std::string text = "\r\x1b[K[" + std::string(static_cast<std::size_t>(filled), '#') +
                             std::string(static_cast<std::size_t>(kBarWidth - filled), '-') + "] " +
                             std::to_string(processed_) + "/" + std::to_string(total) + " " +
                             format_percent(percent_) + "% 已用 " + std::to_string(elapsed) + "秒";
    write_out(text);
    progress_shown_ = true;
}

void ConsoleUi::clear_progress() {
    if (!progress_shown_)
        return;
    write_out("\r\x1b[K");
    progress_shown_ = false;
}

}  // namespace kestrova
