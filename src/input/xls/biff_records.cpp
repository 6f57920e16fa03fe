#include "input/xls/biff_records.hpp"

#include <algorithm>

namespace kestrova {

std::runtime_error biff_damaged(const char* what) {
    return std::runtime_error(std::string("文件已损坏（") + what + "）");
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

std::size_t Pieces::bytes() const {
    std::size_t n = 0;
    for (std::string_view p : pieces_)
        n += p.size();
    return n;
}

bool Pieces::at_end() {
    while (piece_ < pieces_.size() && at_ == pieces_[piece_].size()) {
        ++piece_;
        at_ = 0;
    }
    return piece_ == pieces_.size();
}

unsigned Pieces::byte() {
    if (at_end())
        throw biff_damaged("字符串数据不完整");
    return static_cast<unsigned char>(pieces_[piece_][at_++]);
}

void Pieces::skip(std::uint64_t n) {
    while (n > 0) {
        if (at_end())
            throw biff_damaged("字符串数据不完整");
        const std::size_t step =
            static_cast<std::size_t>(std::min<std::uint64_t>(n, pieces_[piece_].size() - at_));
        at_ += step;
        n -= step;
    }
}

std::string Pieces::string() {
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

Records::Records(std::string_view stream, std::size_t at) : s_(stream), at_(at) {
    if (at > s_.size())
        throw biff_damaged("工作表位置无效");
}

bool Records::next(std::uint16_t& id, std::string_view& body) {
    if (at_ == s_.size())
        return false;
    if (s_.size() - at_ < 4)
        throw biff_damaged("工作簿数据被截断");
    id = le16(s_, at_);
    const std::size_t size = le16(s_, at_ + 2);
    if (size > kMaxBiffRecord)
        throw biff_damaged("记录长度无效");
    if (s_.size() - at_ - 4 < size)
        throw biff_damaged("工作簿数据被截断");
    body = s_.substr(at_ + 4, size);
    at_ += 4 + size;
    return true;
}

Pieces Records::continued(std::string_view body) {
    std::vector<std::string_view> pieces{body};
    for (;;) {
        const std::size_t mark = at_;
        std::uint16_t id = 0;
        std::string_view next_body;
        if (!next(id, next_body))
            break;
        if (id != kBiffContinue) {
            at_ = mark;
            break;
        }
        pieces.push_back(next_body);
    }
    return Pieces(std::move(pieces));
}

}  // namespace kestrova
