#include "common/diag_log.hpp"

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <mutex>

#include "common/text.hpp"

namespace kestrova {

namespace {

std::shared_ptr<spdlog::logger> make_logger(bool errors_only) {
    // A locked sink: lines from the worker and the UI thread never interleave.
    auto sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    auto logger = std::make_shared<spdlog::logger>("kestrova", sink);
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

void diag_info(std::string_view message) {
    write(spdlog::level::info, message);
}

void diag_error(std::string_view message) {
    write(spdlog::level::err, message);
}

}  // namespace kestrova
