#pragma once

#include <string>
#include <string_view>

namespace kestrova {

// The address a cell's link leads to, as an item's URL: trimmed, and "//host/…" (the page's
// own scheme, which a file on disk does not have) as https. Empty when it is not an http(s)
// address: a page inside the workbook, a mail address, a relative path.
std::string link_target(std::string_view target);

}  // namespace kestrova
