#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

// The pieces every part of the binary workbook reader shares: little-endian fields, the record
// walk over a workbook stream, and record bodies continued by CONTINUE records.

constexpr std::uint16_t kBiffContinue = 0x003C;
// No record body is longer in a BIFF8 stream.
constexpr std::size_t kMaxBiffRecord = 8224;

// "文件已损坏（<what>）", the cause of every failure a damaged stream gives.
std::runtime_error biff_damaged(const char* what);

inline std::uint16_t le16(std::string_view d, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(d[at]) |
                                      static_cast<unsigned char>(d[at + 1]) << 8);
}

inline std::uint32_t le32(std::string_view d, std::size_t at) {
    return static_cast<std::uint32_t>(le16(d, at)) | static_cast<std::uint32_t>(le16(d, at + 2))
                                                         << 16;
}

// Appends the UTF-8 form of a code point.
void append_utf8(std::string& out, char32_t c);

// A record body and the CONTINUE bodies after it, read as one run of bytes. A string's
// characters cut by a CONTINUE start again with a flags byte that says their width.
class Pieces {
  public:
    explicit Pieces(std::vector<std::string_view> pieces) : pieces_(std::move(pieces)) {}

    std::size_t bytes() const;
    bool at_end();
    unsigned byte();
    std::uint32_t u16() { return byte() | byte() << 8; }
    std::uint32_t u32() { return u16() | u16() << 16; }
    void skip(std::uint64_t n);
    // An XLUnicodeString with a 16-bit length, as UTF-8.
    std::string string();

  private:
    std::vector<std::string_view> pieces_;
    std::size_t piece_ = 0;
    std::size_t at_ = 0;
};

// The records of a workbook stream held in memory, from `at`.
class Records {
  public:
    explicit Records(std::string_view stream, std::size_t at = 0);

    // The next record; false at the end of the stream.
    bool next(std::uint16_t& id, std::string_view& body);
    // `body` and the CONTINUE records that follow it.
    Pieces continued(std::string_view body);
    // Where the next record starts.
    std::size_t position() const { return at_; }

  private:
    std::string_view s_;
    std::size_t at_;
};

}  // namespace kestrova
