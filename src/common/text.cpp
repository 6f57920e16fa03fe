/*
 * Turns possibly ill-formed UTF-8 into lower-cased, trimmed, shortened or terminal-ready text, and
 * measures it. Most of the work walks the bytes through two ICU-based steppers that move an index
 * by one code point and report ill-formed input as a negative value instead of failing. Functions
 * that return a view return part of the caller's own bytes, so the caller's text must outlive the
 * result. Nothing is shared between calls. Offsets pass through int32_t, so a text must stay below
 * 2 GiB.
 */
#include "common/text.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <vector>

namespace kestrova {

namespace {

// Decodes the code point at `i`, advancing `i`; ill-formed bytes yield a negative value.
UChar32 next_cp(std::string_view s, std::size_t& i) {
    // `i` must be below the size. U8_NEXT moves at least one byte even on ill-formed input, which
    // is what lets the callers' loops end.
    UChar32 c = 0;
    int32_t pos = static_cast<int32_t>(i);
    U8_NEXT(s.data(), pos, static_cast<int32_t>(s.size()), c);
    i = static_cast<std::size_t>(pos);
    return c;
}

UChar32 prev_cp(std::string_view s, std::size_t& i) {
    // `i` is the end of the character wanted and must be above 0; it comes back as that
    // character's start.
    UChar32 c = 0;
    int32_t pos = static_cast<int32_t>(i);
    U8_PREV(s.data(), 0, pos, c);
    i = static_cast<std::size_t>(pos);
    return c;
}

bool is_ascii(std::string_view s) {
    for (char ch : s) {
        if (static_cast<unsigned char>(ch) >= 0x80)
            return false;
    }
    return true;
}

}  // namespace

std::string to_lower(std::string_view utf8) {
    if (is_ascii(utf8)) {
        std::string out(utf8);
        for (char& ch : out) {
            if (ch >= 'A' && ch <= 'Z')
                ch = static_cast<char>(ch - 'A' + 'a');
        }
        return out;
    }
    // Lower-case each well-formed run; keep ill-formed bytes as they are.
    std::string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        std::size_t run_start = i;
        std::size_t run_end = i;
        // The run is converted whole because lower-casing can depend on neighbours: a capital
        // sigma ending a word takes another form than one inside it.
        while (run_end < utf8.size()) {
            std::size_t probe = run_end;
            if (next_cp(utf8, probe) < 0)
                break;
            run_end = probe;
        }
        if (run_end > run_start) {
            const std::string_view run = utf8.substr(run_start, run_end - run_start);
            UErrorCode st = U_ZERO_ERROR;
            // A UTF-8 byte never yields more than one UTF-16 unit, so the run's byte count is
            // enough.
            std::vector<UChar> u16(run.size() + 1);
            int32_t n16 = 0;
            u_strFromUTF8(u16.data(), static_cast<int32_t>(u16.size()), &n16, run.data(),
                          static_cast<int32_t>(run.size()), &st);
            // Lower-casing can lengthen text: U+0130 becomes "i" plus a combining dot, two units
            // from one.
            std::vector<UChar> low(static_cast<std::size_t>(n16) * 3 + 4);
            st = U_ZERO_ERROR;
            const int32_t nl = u_strToLower(low.data(), static_cast<int32_t>(low.size()),
                                            u16.data(), n16, "", &st);
            // One UTF-16 unit takes at most three bytes of UTF-8.
            std::string piece(static_cast<std::size_t>(nl) * 3 + 4, '\0');
            int32_t n8 = 0;
            st = U_ZERO_ERROR;
            u_strToUTF8(piece.data(), static_cast<int32_t>(piece.size()), &n8, low.data(), nl, &st);
            piece.resize(static_cast<std::size_t>(n8));
            out += piece;
            i = run_end;
        }
        // Reached with `i` at the end of the text or on an ill-formed sequence. "A", 0xFF, "B"
        // gives "a", then 0xFF copied, then "b" on the next round.
        if (i < utf8.size() && run_end == i) {
            std::size_t probe = i;
            next_cp(utf8, probe);  // skips the ill-formed sequence
            out.append(utf8.substr(i, probe - i));
            i = probe;
        }
    }
    return out;
}

std::string_view trim(std::string_view utf8) {
    std::size_t b = 0;
    while (b < utf8.size()) {
        std::size_t probe = b;
        const UChar32 c = next_cp(utf8, probe);
        if (c < 0 || !u_isspace(c))
            break;
        b = probe;
    }
    std::size_t e = utf8.size();
    // Stopping at `b` makes a text of white space alone an empty view.
    while (e > b) {
        std::size_t probe = e;
        const UChar32 c = prev_cp(utf8, probe);
        if (c < 0 || !u_isspace(c))
            break;
        e = probe;
    }
    return utf8.substr(b, e - b);
}

std::size_t char_count(std::string_view utf8) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < utf8.size();) {
        next_cp(utf8, i);
        ++n;
    }
    return n;
}

std::string_view first_chars(std::string_view utf8, std::size_t n) {
    std::size_t i = 0;
    for (std::size_t k = 0; k < n && i < utf8.size(); ++k)
        next_cp(utf8, i);
    return utf8.substr(0, i);
}

std::string_view first_bytes(std::string_view utf8, std::size_t max) {
    if (utf8.size() <= max)
        return utf8;
    // `end` indexes the first byte left out; while that is a continuation byte, the cut lies
    // inside a character. With "a中" (61 E4 B8 AD) and `max` 3, it steps back from AD over B8 to
    // E4, leaving "a".
    std::size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80)
        --end;
    return utf8.substr(0, end);
}

bool starts_with_ascii_nocase(std::string_view s, std::string_view lower_prefix) {
    if (s.size() < lower_prefix.size())
        return false;
    for (std::size_t i = 0; i < lower_prefix.size(); ++i) {
        // Only `s` is folded, so a capital in `lower_prefix` never matches.
        char c = s[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != lower_prefix[i])
            return false;
    }
    return true;
}

bool starts_with_http_scheme(std::string_view s) {
    return s.starts_with("http://") || s.starts_with("https://");
}

std::string escape_controls(std::string_view utf8) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const std::size_t start = i;
        const UChar32 c = next_cp(utf8, i);
        if (c < 0 || (c < 0x20 && c != '\n' && c != '\t') || c == 0x7f) {
            // Each byte of an ill-formed sequence on its own: a terminal may take 0x9B for a
            // CSI, as it takes ESC.
            for (std::size_t k = start; k < i; ++k) {
                const auto byte = static_cast<unsigned char>(utf8[k]);
                out += "\\x";
                out += kHex[byte >> 4];
                out += kHex[byte & 0xf];
            }
        } else if ((c >= 0x80 && c <= 0x9f) || (c >= 0x202a && c <= 0x202e) ||
                   (c >= 0x2066 && c <= 0x2069)) {
            // C1 controls, and the embeddings, overrides and isolates that would reorder the
            // rest of the line.
            out += "\\u";
            // Four digits suffice, as nothing in this branch exceeds U+2069: 0x202e gives 2, 0, 2,
            // e.
            for (int shift = 12; shift >= 0; shift -= 4)
                out += kHex[(c >> shift) & 0xf];
        } else {
            out += utf8.substr(start, i - start);
        }
    }
    return out;
}

}  // namespace kestrova
