#include "common/diag_log.hpp"

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <memory>
#include <mutex>

#include "common/text.hpp"

namespace kestrova {

namespace {

// Standard error, or the front end's writer. Locked: lines from the worker and the UI thread
// never interleave.
class StderrSink final : public spdlog::sinks::base_sink<std::mutex> {
  public:
    void set_writer(DiagWriter writer) {
        std::lock_guard lock(mutex_);
        writer_ = std::move(writer);
    }

  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t line;
        formatter_->format(msg, line);
        if (writer_) {
            writer_(std::string_view(line.data(), line.size()));
            return;
        }
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    }
    void flush_() override { std::fflush(stderr); }

  private:
    DiagWriter writer_;
};

std::shared_ptr<spdlog::logger> make_logger(bool errors_only) {
    auto logger = std::make_shared<spdlog::logger>("kestrova", std::make_shared<StderrSink>());
    logger->set_pattern("[%Y-%m-%d %H:%M:%S,%e] %v");
    logger->set_level(errors_only ? spdlog::level::err : spdlog::level::info);
    logger->flush_on(spdlog::level::info);
    return logger;
}

spdlog::logger& logger(bool errors_only = false) {
    // Never destroyed: the worker may still log while static destructors run at exit.
    static spdlog::logger* instance = new spdlog::logger(*make_logger(errors_only));
    return *instance;
}

void write(spdlog::level::level_enum level, std::string_view message) {
    try {
        const std::string shown = escape_controls(message);
        logger().log(level, spdlog::string_view_t(shown.data(), shown.size()));
    } catch (...) {
        // A diagnostic line that cannot be written is lost; the caller carries on.
    }
}

}  // namespace

void diag_log_setup(bool errors_only) {
    static std::once_flag once;
    std::call_once(once, [errors_only] { (void)logger(errors_only); });
}

void diag_log_writer(DiagWriter writer) {
    static_cast<StderrSink&>(*logger().sinks().front()).set_writer(std::move(writer));
}

void diag_info(std::string_view message) {
    write(spdlog::level::info, message);
}

void diag_error(std::string_view message) {
    write(spdlog::level::err, message);
}

}  // namespace kestrova
