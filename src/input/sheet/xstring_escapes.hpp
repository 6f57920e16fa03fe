#pragma once

#include <cstddef>
#include <string>

namespace kestrova {

// Workbook packages keep characters that XML cannot hold (and any the writer chose to) as
// "_xHHHH_": four hex digits, one UTF-16 code unit. "_x005F_" is a literal underscore, so text
// that merely looks like an escape is stored as "_x005F_xHHHH_". Decodes them in place: a
// surrogate pair written as two escapes becomes one character; a lone surrogate and anything
// that is not exactly "_x" + 4 hex digits + "_" stay as they are. The text never grows.
// Returns the new size.
std::size_t decode_xstring_escapes(char* text, std::size_t size);

// The same on a string, which is left untouched (and never scanned twice) without "_x".
inline void decode_xstring_escapes(std::string& text) {
    if (text.find("_x") != std::string::npos)
        text.resize(decode_xstring_escapes(text.data(), text.size()));
}

}  // namespace kestrova
