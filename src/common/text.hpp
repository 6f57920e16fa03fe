#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrova {

// Text helpers on UTF-8. Invalid UTF-8 input is tolerated: ill-formed bytes count as one
// character each and are passed through unchanged.

// Full Unicode lower-casing with the root locale (never the user's locale: "tr" maps I to ı).
std::string to_lower(std::string_view utf8);

// Removes white space at both ends: Unicode White_Space plus U+001C..U+001F (u_isspace).
// U+FEFF and U+200B are not white space.
std::string_view trim(std::string_view utf8);

// Length in code points.
std::size_t char_count(std::string_view utf8);

// The first `n` code points of `utf8`.
std::string_view first_chars(std::string_view utf8, std::size_t n);

// The longest start of `utf8` of at most `max` bytes that does not end inside a character.
std::string_view first_bytes(std::string_view utf8, std::size_t max);

// True when `s` begins with `lower_prefix` in any case of the ASCII letters (`lower_prefix`
// is given in lower case).
bool starts_with_ascii_nocase(std::string_view s, std::string_view lower_prefix);

// True when `s` begins with "http://" or "https://", exactly in that case.
bool starts_with_http_scheme(std::string_view s);

// The text with what a terminal would obey instead of showing written visibly: the C0 and C1
// control characters (U+0000..U+001F, U+007F..U+009F) other than line feed and tab, the
// bidirectional embeddings, overrides and isolates (U+202A..U+202E, U+2066..U+2069), and every
// byte that is not part of well-formed UTF-8. "\x1b" for C0, DEL and each ill-formed byte,
// "\u0085" or "\u202e" for the characters. Everything else stays.
std::string escape_controls(std::string_view utf8);

}  // namespace kestrova
