/*
 * Validates UTF-8 strictly, skipping ASCII runs and checking each multi-byte sequence from its
 * lead byte, and returns the offset where whole characters end so that read_utf8 can carry a cut
 * tail into its next chunk.
 */
#include "input/text/utf8_check.hpp"

#include "input/text/ascii_scan.hpp"

namespace kestrova {

Utf8Check check_utf8(const char* data, std::size_t size, bool at_end) {
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    std::size_t i = 0;
    while (i < size) {
        i = static_cast<std::size_t>(skip_ascii(data + i, data + size) - data);
        if (i >= size)
            break;
        const unsigned char b = p[i];
        std::size_t len = 0;
        unsigned char lo = 0x80;  // allowed range of the second byte
        unsigned char hi = 0xBF;
        // C0 and C1 could only begin overlong forms of ASCII, so they fall through to the
        // rejection.
        if (b >= 0xC2 && b <= 0xDF) {
            len = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3;
            // E0 80..9F would be overlong; ED A0..BF would encode surrogates.
            if (b == 0xE0)
                lo = 0xA0;
            else if (b == 0xED)
                hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4;
            if (b == 0xF0)
                lo = 0x90;
            else if (b == 0xF4)
                hi = 0x8F;
        } else {
            return {false, i};
        }
        for (std::size_t k = 1; k < len; ++k) {
            // With E4 BD ending a chunk, i stays at E4, so both bytes are kept.
            if (i + k >= size)
                return {!at_end, i};  // cut off: an error only at the real end
            const unsigned char c = p[i + k];
            const bool ok = k == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
            if (!ok)
                return {false, i};
        }
        i += len;
    }
    return {true, size};
}

}  // namespace kestrova
