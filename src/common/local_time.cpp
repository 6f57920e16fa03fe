/*
 * Formats a time as local text and reads the system clock.
 */
#include "common/local_time.hpp"

#include <chrono>

namespace kestrova {

std::string format_local_time(const char* pattern, std::time_t when) {
    std::tm tm{};
    localtime_r(&when, &tm);
    char buf[64];
    // strftime returns 0 when the text and its terminator exceed 64 bytes, which gives an empty
    // string.
    const std::size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
    return std::string(buf, n);
}

double wall_clock_seconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace kestrova
