#pragma once

#include <fstream>
#include <string>

namespace kestrova::bench {

// The peak resident memory of this process in KiB (VmHWM), -1 when unknown. Not getrusage's
// ru_maxrss: that one carries over the peak of the process that exec'ed us, which is the
// (large) benchmark script.
inline long peak_rss_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:"))
            return std::stol(line.substr(6));
    }
    return -1;
}

}  // namespace kestrova::bench
