#pragma once

#include <ctime>
#include <string>

namespace kestrova {

// `when` as local time through strftime's `pattern` ("%H:%M:%S", "%Y%m%d_%H%M%S", ...).
std::string format_local_time(const char* pattern, std::time_t when);

// Wall-clock seconds since the epoch, with fraction.
double wall_clock_seconds();

}  // namespace kestrova
