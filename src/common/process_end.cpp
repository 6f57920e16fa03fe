#include "common/process_end.hpp"

#include <cstdio>
#include <cstdlib>

#include "common/pending_files.hpp"

namespace kestrova {

void end_process(int code) {
    // After a completed run nothing is registered and this removes nothing.
    PendingFiles::instance().abandon();
    std::fflush(nullptr);
    std::_Exit(code);
}

}  // namespace kestrova
