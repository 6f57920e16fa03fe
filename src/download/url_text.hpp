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

// `text` with the user information ("user:password@") taken out of every URL in it, also of
// one written without a scheme, such as a proxy setting "user:password@host:port". Words are
// separated by white space and quotes.
std::string hide_user_info(std::string_view text);

}  // namespace kestrova
