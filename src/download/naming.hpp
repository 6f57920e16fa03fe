#pragma once

#include <string>
#include <string_view>

namespace kestrova {

// The extension a saved file takes over from its URL: the allowed extension, lower-cased, of
// the URL's text before its first "?" (a "#" fragment is not removed), or "" when none.
std::string url_extension(std::string_view url);

// `value` in fixed notation with one digit after the point, correctly rounded from the exact
// binary value (an exact tie goes to the even digit: 6.25 -> "6.2"), independent of the locale.
std::string format_percent(double value);

}  // namespace kestrova
