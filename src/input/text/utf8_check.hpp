#pragma once

#include <cstddef>

namespace kestrova {

struct Utf8Check {
    bool valid;            // no ill-formed sequence seen
    std::size_t complete;  // bytes that form whole characters (the rest is a cut-off tail)
};

// Strict UTF-8 validation: overlong forms, surrogates, code points above U+10FFFF and stray
// continuation bytes are errors. When `at_end` is false a character cut off at the end of the
// buffer is left undecided (not counted in `complete`); at the end of input it is an error.
Utf8Check check_utf8(const char* data, std::size_t size, bool at_end);

}  // namespace kestrova
