#pragma once

#include <iconv.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "input/text/ascii_scan.hpp"

namespace kestrova {

// Owns a glibc iconv descriptor.
class Iconv {
  public:
    Iconv(const char* to, const char* from) : cd_(::iconv_open(to, from)) {
        if (cd_ == reinterpret_cast<iconv_t>(-1))
            throw std::runtime_error(std::strerror(errno));
    }
    ~Iconv() { ::iconv_close(cd_); }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    iconv_t get() const { return cd_; }

  private:
    iconv_t cd_;
};

// glibc's GBK maps a lone 0x80 to the euro sign; the GBK table proper has no such byte, and a
// text holding it is better tried as the next encoding. Tracks lead/trail positions across
// chunks.
class LoneEuroCheck {
  public:
    bool ok(const char* p, std::size_t n) {
        const char* const end = p + n;
        for (; p < end; ++p) {
            if (!trail_) {
                p = skip_ascii(p, end);
                if (p == end)
                    break;
            }
            const auto b = static_cast<unsigned char>(*p);
            if (trail_) {
                trail_ = false;
            } else if (b == 0x80) {
                return false;
            } else if (b > 0x80) {
                trail_ = true;
            }
        }
        return true;
    }

  private:
    bool trail_ = false;
};

// The encoding that a UTF-16 byte-order mark at the start of `bytes` names ("UTF-16LE" or
// "UTF-16BE"), or nullptr when there is none.
inline const char* utf16_bom_encoding(std::string_view bytes) {
    if (bytes.starts_with("\xFF\xFE"))
        return "UTF-16LE";
    if (bytes.starts_with("\xFE\xFF"))
        return "UTF-16BE";
    return nullptr;
}

// A whole text in the encoding `from` as UTF-8, decoded strictly; nothing when iconv does not
// know the encoding or the bytes are not valid in it (a character cut off at the end included).
// For GBK a lone 0x80 is invalid, as LoneEuroCheck has it.
std::optional<std::string> decode_to_utf8(std::string_view bytes, const char* from);

}  // namespace kestrova
