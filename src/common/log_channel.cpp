/*
 * Passes log lines between threads through one locked queue. log sends the message to the
 * diagnostic log and builds the stamped line before it takes the mutex, then queues and notifies
 * under it; try_pop takes from the front.
 */
#include "common/log_channel.hpp"

#include "common/diag_log.hpp"
#include "common/local_time.hpp"

namespace kestrova {

void LogChannel::log(std::string_view message) {
    diag_info(message);
    const std::string stamp =
        format_local_time(dated_.load() ? "%Y-%m-%d %H:%M:%S" : "%H:%M:%S", std::time(nullptr));
    std::string line;
    // The 4 extra bytes are the brackets, the space and the newline.
    line.reserve(stamp.size() + message.size() + 4);
    line += '[';
    line += stamp;
    line += "] ";
    line.append(message);
    line += '\n';
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
    // Runs under the mutex, so once on_line has returned, the previous callback is no longer
    // running.
    if (notify_)
        notify_();
}

bool LogChannel::try_pop(std::string& line) {
    std::lock_guard lock(mutex_);
    if (lines_.empty())
        return false;
    line = std::move(lines_.front());
    lines_.pop_front();
    return true;
}

void LogChannel::show_dates(bool on) {
    dated_ = on;
}

void LogChannel::clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
}

void LogChannel::on_line(std::function<void()> notify) {
    std::lock_guard lock(mutex_);
    notify_ = std::move(notify);
}

}  // namespace kestrova
