#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

using LogFn = std::function<void(std::string_view)>;

// Packs the listed files that still exist and have an allowed extension into a new stored ZIP
// "images_%Y%m%d_%H%M%S.zip" in `folder` (next free name when taken), or, given `fixed_name`,
// into that name, replacing the archive there only with a complete one. Reports through
// `log`; never throws. Returns the archive path after a complete archive, nothing after a
// cancel or a failure.
std::optional<std::string> create_zip(const std::string& folder,
                                      const std::vector<std::string>& downloaded_files,
                                      const std::atomic<bool>& cancel_flag, const LogFn& log,
                                      const std::optional<std::string>& fixed_name = std::nullopt);

}  // namespace kestrova
