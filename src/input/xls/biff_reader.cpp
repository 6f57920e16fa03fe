#include "input/xls/biff_reader.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrova {

namespace {

constexpr std::uint16_t kBof = 0x0809;
constexpr std::uint16_t kEof = 0x000A;
constexpr std::uint16_t kContinue = 0x003C;
constexpr std::uint16_t kFilePass = 0x002F;
constexpr std::uint16_t kWindow1 = 0x003D;
constexpr std::uint16_t kBoundSheet = 0x0085;
constexpr std::uint16_t kSst = 0x00FC;
constexpr std::uint16_t kLabelSst = 0x00FD;
constexpr std::uint16_t kLabel = 0x0204;
constexpr std::uint16_t kRString = 0x00D6;
constexpr std::uint16_t kNumber = 0x0203;
constexpr std::uint16_t kRk = 0x027E;
constexpr std::uint16_t kMulRk = 0x00BD;
constexpr std::uint16_t kBoolErr = 0x0205;
constexpr std::uint16_t kFormula = 0x0006;
constexpr std::uint16_t kString = 0x0207;
constexpr std::size_t kMaxRecord = 8224;

std::runtime_error damaged(const char* what) {
    return std::runtime_error(std::string("文件已损坏（") + what + "）");
}

std::uint16_t le16(std::string_view d, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(d[at]) |
                                      static_cast<unsigned char>(d[at + 1]) << 8);
}

std::uint32_t le32(std::string_view d, std::size_t at) {
    return static_cast<std::uint32_t>(le16(d, at)) | static_cast<std::uint32_t>(le16(d, at + 2))
                                                         << 16;
}

double le_double(std::string_view d, std::size_t at) {
    const std::uint64_t bits =
        static_cast<std::uint64_t>(le32(d, at)) | static_cast<std::uint64_t>(le32(d, at + 4)) << 32;
    return std::bit_cast<double>(bits);
}

double rk_value(std::uint32_t rk) {
    const double v = (rk & 2) ? static_cast<double>(static_cast<std::int32_t>(rk) >> 2)
                              : std::bit_cast<double>(static_cast<std::uint64_t>(rk & ~3u) << 32);
    return (rk & 1) ? v / 100 : v;
}

const char* error_text(unsigned code) {
    switch (code) {
        case 0x00:
            return "#NULL!";
        case 0x07:
            return "#DIV/0!";
        case 0x0F:
            return "#VALUE!";
        case 0x17:
            return "#REF!";
        case 0x1D:
            return "#NAME?";
        case 0x24:
            return "#NUM!";
        default:
            return "#N/A";
    }
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// A record body and the CONTINUE bodies after it, read as one run of bytes. A string's
// characters cut by a CONTINUE start again with a flags byte that says their width.
class Pieces {
  public:
    explicit Pieces(std::vector<std::string_view> pieces) : pieces_(std::move(pieces)) {}

    std::size_t bytes() const {
        std::size_t n = 0;
        for (std::string_view p : pieces_)
            n += p.size();
        return n;
    }

    bool at_end() {
        while (piece_ < pieces_.size() && at_ == pieces_[piece_].size()) {
            ++piece_;
            at_ = 0;
        }
        return piece_ == pieces_.size();
    }
    unsigned byte() {
        if (at_end())
            throw damaged("字符串数据不完整");
        return static_cast<unsigned char>(pieces_[piece_][at_++]);
    }
    std::uint32_t u16() { return byte() | byte() << 8; }
    std::uint32_t u32() { return u16() | u16() << 16; }
    void skip(std::uint64_t n) {
        while (n > 0) {
            if (at_end())
                throw damaged("字符串数据不完整");
            const std::size_t step =
                static_cast<std::size_t>(std::min<std::uint64_t>(n, pieces_[piece_].size() - at_));
            at_ += step;
            n -= step;
        }
    }

    // An XLUnicodeString with a 16-bit length, as UTF-8.
    std::string string() {
        const std::uint32_t count = u16();
        unsigned flags = byte();
        const std::uint32_t runs = (flags & 0x08) ? u16() : 0;
        const std::uint32_t ext = (flags & 0x04) ? u32() : 0;
        std::string out;
        char32_t high = 0;  // a pending high surrogate
        for (std::uint32_t i = 0; i < count; ++i) {
            if (piece_ < pieces_.size() && at_ == pieces_[piece_].size() && !at_end())
                flags = byte();  // the characters go on in the next piece, with their width
            char32_t c = (flags & 0x01) ? u16() : byte();
            if (high && c >= 0xDC00 && c <= 0xDFFF) {
                c = 0x10000 + ((high - 0xD800) << 10) + (c - 0xDC00);
                high = 0;
            } else if (high) {
                append_utf8(out, 0xFFFD);
                high = 0;
            }
            if (c >= 0xD800 && c <= 0xDBFF) {
                high = c;
                continue;
            }
            append_utf8(out, (c >= 0xDC00 && c <= 0xDFFF) ? 0xFFFD : c);
        }
        if (high)
            append_utf8(out, 0xFFFD);
        skip(std::uint64_t{runs} * 4 + ext);  // formatting runs and phonetic text
        return out;
    }

  private:
    std::vector<std::string_view> pieces_;
    std::size_t piece_ = 0;
    std::size_t at_ = 0;
};

class Records {
  public:
    explicit Records(std::string_view stream, std::size_t at = 0) : s_(stream), at_(at) {
        if (at > s_.size())
            throw damaged("工作表位置无效");
    }

    // The next record; false at the end of the stream.
    bool next(std::uint16_t& id, std::string_view& body) {
        if (at_ == s_.size())
            return false;
        if (s_.size() - at_ < 4)
            throw damaged("工作簿数据被截断");
        id = le16(s_, at_);
        const std::size_t size = le16(s_, at_ + 2);
        if (size > kMaxRecord)
            throw damaged("记录长度无效");
        if (s_.size() - at_ - 4 < size)
            throw damaged("工作簿数据被截断");
        body = s_.substr(at_ + 4, size);
        at_ += 4 + size;
        return true;
    }
    // `body` and the CONTINUE records that follow it.
    Pieces continued(std::string_view body) {
        std::vector<std::string_view> pieces{body};
        for (;;) {
            const std::size_t mark = at_;
            std::uint16_t id = 0;
            std::string_view next_body;
            if (!next(id, next_body))
                break;
            if (id != kContinue) {
                at_ = mark;
                break;
            }
            pieces.push_back(next_body);
        }
        return Pieces(std::move(pieces));
    }

  private:
    std::string_view s_;
    std::size_t at_;
};

void check_bof(Records& records) {
    std::uint16_t id = 0;
    std::string_view body;
    if (!records.next(id, body) || id != kBof || body.size() < 2)
        throw damaged("缺少工作簿开头记录");
    if (le16(body, 0) != 0x0600)
        throw std::runtime_error(
            "这是Excel 95或更早版本的工作簿格式，无法读取；请在Excel中将其另存为.xlsx格式后再试");
}

struct Globals {
    std::vector<std::uint32_t> sheets;  // where each sheet's records start, in tab order
    std::size_t active = 0;
};

Globals read_globals(std::string_view stream, SharedStrings& sst) {
    Records records(stream);
    check_bof(records);
    Globals g;
    std::uint16_t id = 0;
    std::string_view body;
    while (records.next(id, body) && id != kEof) {
        if (id == kFilePass) {
            throw std::runtime_error(
                "文件设有打开密码，无法读取；请在Excel中取消密码后重新保存再试");
        } else if (id == kWindow1 && body.size() >= 12) {
            g.active = le16(body, 10);
        } else if (id == kBoundSheet && body.size() >= 6) {
            g.sheets.push_back(le32(body, 0));
        } else if (id == kSst && body.size() >= 8 && sst.size() == 0) {
            const std::uint32_t unique = le32(body, 4);
            Pieces p = records.continued(body.substr(8));
            // A string takes at least 3 bytes, and its UTF-8 at most twice its stored size.
            sst.reserve(std::min<std::size_t>(unique, p.bytes() / 3), 2 * p.bytes());
            for (std::uint32_t i = 0; i < unique; ++i) {
                if (p.at_end())
                    throw damaged("共享字符串表不完整");
                sst.append(p.string());
                sst.commit();
            }
        }
    }
    if (g.sheets.empty())
        throw std::runtime_error("工作簿中没有工作表");
    if (g.active >= g.sheets.size())
        g.active = 0;
    return g;
}

void read_cells(std::string_view stream, std::uint32_t start, const SharedStrings& sst,
                SheetCells& cells) {
    Records records(stream, start);
    check_bof(records);
    // A cell takes a record of at least 10 bytes; what is reserved and never used costs no memory.
    const std::size_t most = std::min<std::size_t>((stream.size() - start) / 10, 1 << 22);
    cells.reserve(most, most);
    std::uint16_t id = 0;
    std::string_view body;
    int depth = 1;  // embedded charts bring their own BOF ... EOF
    bool pending_string = false;
    std::uint32_t pending_row = 0;
    std::uint32_t pending_col = 0;
    char buf[64];
    while (depth > 0) {
        if (!records.next(id, body))
            throw damaged("工作表数据被截断");
        if (id == kBof) {
            ++depth;
            continue;
        }
        if (id == kEof) {
            --depth;
            continue;
        }
        if (depth != 1)
            continue;
        if (id == kString && pending_string) {
            pending_string = false;
            cells.add_text(pending_row, pending_col, records.continued(body).string());
            continue;
        }
        if (body.size() < 6)
            continue;
        const std::uint32_t row = le16(body, 0) + 1u;
        const std::uint32_t col = le16(body, 2);
        if (id == kLabelSst && body.size() >= 10) {
            const std::uint32_t index = le32(body, 6);
            if (index >= sst.size())
                throw std::runtime_error("共享字符串索引无效: " + std::to_string(index));
            cells.add_shared(row, col, index);
        } else if ((id == kLabel || id == kRString) && body.size() >= 9) {
            cells.add_text(row, col, Pieces({body.substr(6)}).string());
        } else if (id == kNumber && body.size() >= 14) {
            cells.add_text(row, col, number_text(le_double(body, 6), buf));
        } else if (id == kRk && body.size() >= 10) {
            cells.add_text(row, col, number_text(rk_value(le32(body, 6)), buf));
        } else if (id == kMulRk) {
            for (std::size_t at = 4; at + 6 <= body.size() - 2; at += 6)
                cells.add_text(row, static_cast<std::uint32_t>(col + (at - 4) / 6),
                               number_text(rk_value(le32(body, at + 2)), buf));
        } else if (id == kBoolErr && body.size() >= 8) {
            const unsigned v = static_cast<unsigned char>(body[6]);
            cells.add_text(row, col, body[7] ? error_text(v) : (v ? "TRUE" : "FALSE"));
        } else if (id == kFormula && body.size() >= 14) {
            pending_string = false;
            if (le16(body, 12) != 0xFFFF) {
                cells.add_text(row, col, number_text(le_double(body, 6), buf));
            } else if (body[6] == 0) {  // the text follows in a STRING record
                pending_string = true;
                pending_row = row;
                pending_col = col;
            } else if (body[6] == 1) {
                cells.add_text(row, col, body[8] ? "TRUE" : "FALSE");
            } else if (body[6] == 2) {
                cells.add_text(row, col, error_text(static_cast<unsigned char>(body[8])));
            }
        }
    }
}

}  // namespace

void read_biff8(std::string_view stream, SharedStrings& shared, SheetCells& cells) {
    const Globals g = read_globals(stream, shared);
    read_cells(stream, g.sheets[g.active], shared, cells);
}

}  // namespace kestrova
