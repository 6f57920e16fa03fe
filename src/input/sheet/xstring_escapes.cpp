/*
 * Rewrites escaped text in one forward pass over a single buffer, with a read position and a write
 * position that starts level with it. Each underscore is tried as an escape; what decodes is
 * written as UTF-8, and everything else is copied byte by byte.
 */
#include "input/sheet/xstring_escapes.hpp"

#include <string_view>

namespace kestrova {

namespace {

constexpr std::size_t kEscapeSize = 7;  // "_xHHHH_"

int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The code unit of an escape at `p`, or -1 when none starts there.
long escaped_unit(const char* p, const char* end) {
    // The length test comes first, so that p[6] is read only when seven bytes remain.
    if (end - p < static_cast<long>(kEscapeSize) || p[0] != '_' || p[1] != 'x' || p[6] != '_')
        return -1;
    long unit = 0;
    for (int i = 2; i < 6; ++i) {
        const int d = hex_digit(p[i]);
        if (d < 0)
            return -1;
        unit = unit * 16 + d;
    }
    return unit;
}

// Writes `cp` as UTF-8; never more bytes than the escapes it came from.
char* put_utf8(char* out, unsigned long cp) {
    if (cp < 0x80) {
        *out++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
        *out++ = static_cast<char>(0xC0 | (cp >> 6));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (cp >> 12));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (cp >> 18));
        *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

bool is_high_surrogate(long u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool is_low_surrogate(long u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

}  // namespace

std::size_t decode_xstring_escapes(char* text, std::size_t size) {
    const std::size_t first = std::string_view(text, size).find("_x");
    if (first == std::string_view::npos)
        return size;
    const char* const end = text + size;
    const char* in = text + first;
    char* out = text + first;  // never ahead of `in`: every escape shrinks
    while (in < end) {
        if (*in == '_') {
            const long unit = escaped_unit(in, end);
            if (unit >= 0 && !is_high_surrogate(unit) && !is_low_surrogate(unit)) {
                // Output is not scanned again: "_x005F_x000D_" gives "_" for its first seven
                // bytes, then "x000D_" is copied, leaving the literal "_x000D_".
                out = put_utf8(out, static_cast<unsigned long>(unit));
                in += kEscapeSize;
                continue;
            }
            if (is_high_surrogate(unit)) {
                // The first escape fitted whole, so this position is at most `end`, where
                // escaped_unit() returns -1. Without a low half, the underscore is copied as plain
                // text and the scan goes on one byte later.
                const long low = escaped_unit(in + kEscapeSize, end);
                if (is_low_surrogate(low)) {
                    // For "_xD83D__xDE00_": 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, four bytes
                    // written for fourteen read.
                    out = put_utf8(out, 0x10000ul +
                                            (static_cast<unsigned long>(unit - 0xD800) << 10) +
                                            static_cast<unsigned long>(low - 0xDC00));
                    in += 2 * kEscapeSize;
                    continue;
                }
            }
        }
        *out++ = *in++;
    }
    return static_cast<std::size_t>(out - text);
}

}  // namespace kestrova
