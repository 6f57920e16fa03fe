#pragma once

#include <cstdint>
#include <cstring>

namespace kestrova {

// The first byte from 0x80 up at or after `p`, or `end`; eight bytes at a time, since most of
// a product list is plain ASCII.
inline const char* skip_ascii(const char* p, const char* end) {
    while (end - p >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        if (w & 0x8080808080808080ULL)
            break;
        p += 8;
    }
    while (p < end && static_cast<unsigned char>(*p) < 0x80)
        ++p;
    return p;
}

}  // namespace kestrova
