#pragma once

#include <string_view>

namespace kestrova {

// The diagnostic log: standard error, "[YYYY-MM-DD HH:MM:SS,mmm] message", information level and
// above, no level or source shown. Configured once per process; later calls are no-ops.
void diag_log_setup();

// Messages are written as given: no formatting is applied, so '%' or '{}' stay as they are.
void diag_info(std::string_view message);
void diag_error(std::string_view message);

}  // namespace kestrova
