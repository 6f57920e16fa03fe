#pragma once

#include <string>
#include <string_view>

namespace kestrova {

// `url` in the form a request can carry. People paste links with spaces, Chinese file names
// or stray characters that a browser fixes up silently; here each byte that cannot stand in a
// URL (space, control characters, bytes of non-ASCII characters, and " < > \ ^ ` { | }) in the
// path, query and fragment becomes "%" and two upper-case hex digits. A "%" that already
// starts such an escape stays, any other "%" becomes "%25", so encoding twice changes nothing.
// The scheme and the authority stay as written. Also takes a relative reference (a Location).
std::string encode_url(std::string_view url);

// `url` without its user information ("user:password@"), also when written without a scheme,
// as proxy settings often are ("user:password@host:port").
std::string without_user_info(std::string_view url);

// A text that may quote URLs, such as libcurl's error texts, with the user information taken
// out: that of `known` (the URL the text is about) and that of each proxy setting in the
// environment (http_proxy, https_proxy, all_proxy, in lower or upper case) wherever it stands,
// whatever characters the password holds, and that of every other URL in it, found as words
// separated by white space and quotes.
std::string hide_user_info(std::string_view text, std::string_view known = {});

}  // namespace kestrova
