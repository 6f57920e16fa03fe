#pragma once

#include <functional>
#include <string_view>

namespace kestrova {

// The diagnostic log: standard error, "[YYYY-MM-DD HH:MM:SS,mmm] message", information level and
// above, no level or source shown. Configured once per process; later calls are no-ops.
// `errors_only` leaves out the information lines, which echo what the window's log pane shows:
// a front end that prints those lines itself keeps only the diagnostic-only ones.
void diag_log_setup(bool errors_only = false);

// Puts one whole diagnostic line, newline included, on standard error.
using DiagWriter = std::function<void(std::string_view line)>;

// A front end that draws on the terminal writes the diagnostic lines itself, so that none lands
// in the middle of what it draws. Until it is set back to none, every line goes to `writer`
// instead of straight to standard error. Set after diag_log_setup; setting waits for a line being
// written to be done. The writer must not log.
void diag_log_writer(DiagWriter writer);

// Messages are written as given: no formatting is applied, so '%' or '{}' stay as they are.
// Control characters are escaped (escape_controls): a terminal would obey them.
// A line the window's log pane shows too.
void diag_info(std::string_view message);
// A line only the diagnostic log shows.
void diag_error(std::string_view message);

}  // namespace kestrova
