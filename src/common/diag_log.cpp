#include "common/diag_log.hpp"

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <mutex>

namespace kestrova {

namespace {

std::shared_ptr<spdlog::logger> make_logger() {
    // A locked sink: lines from the worker and the UI thread never interleave.
    auto sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    auto logger = std::make_shared<spdlog::logger>("kestrova", sink);
    logger->set_pattern("[%Y-%m-%d %H:%M:%S,%e] %v");
    logger->set_level(spdlog::level::info);
    logger->flush_on(spdlog::level::info);
    return logger;
}

spdlog::logger& logger() {
    // Never destroyed: the worker may still log while static destructors run at exit.
    static spdlog::logger* instance = new spdlog::logger(*make_logger());
    return *instance;
}

}  // namespace

void diag_log_setup() {
    static std::once_flag once;
    std::call_once(once, [] { (void)logger(); });
}

void diag_info(std::string_view message) {
    try {
        logger().log(spdlog::level::info, spdlog::string_view_t(message.data(), message.size()));
    } catch (...) {
        // A diagnostic line that cannot be written is lost; the caller carries on.
    }
}

void diag_error(std::string_view message) {
    try {
        logger().log(spdlog::level::err, spdlog::string_view_t(message.data(), message.size()));
    } catch (...) {
    }
}

}  // namespace kestrova
