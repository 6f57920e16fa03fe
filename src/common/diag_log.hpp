#pragma once

#include <string_view>

namespace kestrova {

// The diagnostic log: standard error, "[YYYY-MM-DD HH:MM:SS,mmm] message", information level and
// above, no level or source shown. Configured once per process; later calls are no-ops.
// `errors_only` leaves out the information lines, which echo what the window's log pane shows:
// a front end that prints those lines itself keeps only the diagnostic-only ones.
void diag_log_setup(bool errors_only = false);

// Messages are written as given: no formatting is applied, so '%' or '{}' stay as they are.
// Control characters are escaped (escape_controls): a terminal would obey them.
// A line the window's log pane shows too.
void diag_info(std::string_view message);
// A line only the diagnostic log shows.
void diag_error(std::string_view message);

}  // namespace kestrova
