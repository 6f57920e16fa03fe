#include "input/xls/hyperlink_record.hpp"

#include "input/xls/biff_records.hpp"

namespace kestrova {

namespace {

// The class id of a URL moniker, as stored.
constexpr std::string_view kUrlMoniker(
    "\xE0\xC9\xEA\x79\xF9\xBA\xCE\x11\x8C\x82\x00\xAA\x00\x4B\xA9\x0B", 16);

constexpr std::uint32_t kHasMoniker = 0x01;
constexpr std::uint32_t kHasDisplayName = 0x10;
constexpr std::uint32_t kHasFrameName = 0x80;
constexpr std::uint32_t kMonikerSavedAsString = 0x100;

class Cursor {
  public:
    explicit Cursor(std::string_view d) : d_(d) {}
    bool has(std::size_t n) const { return n <= d_.size() - at_; }
    std::uint32_t u32() {
        const std::uint32_t v = le32(d_, at_);
        at_ += 4;
        return v;
    }
    std::string_view take(std::size_t n) {
        const std::string_view v = d_.substr(at_, n);
        at_ += n;
        return v;
    }
    // A string of UTF-16 code units, its length counted in them; false when cut.
    bool skip_counted_string() {
        if (!has(4))
            return false;
        const std::uint64_t units = u32();
        if (!has(units * 2))  // a count past the body fails here, whatever its size
            return false;
        at_ += static_cast<std::size_t>(units * 2);
        return true;
    }

  private:
    std::string_view d_;
    std::size_t at_ = 0;
};

// UTF-16 code units up to the first zero, as UTF-8.
std::string utf8_until_zero(std::string_view units) {
    std::string out;
    char32_t high = 0;
    for (std::size_t i = 0; i + 1 < units.size(); i += 2) {
        char32_t c = le16(units, i);
        if (c == 0)
            break;
        if (high && c >= 0xDC00 && c <= 0xDFFF) {
            append_utf8(out, 0x10000 + ((high - 0xD800) << 10) + (c - 0xDC00));
            high = 0;
            continue;
        }
        if (high)
            append_utf8(out, 0xFFFD);
        high = 0;
        if (c >= 0xD800 && c <= 0xDBFF)
            high = c;
        else
            append_utf8(out, (c >= 0xDC00 && c <= 0xDFFF) ? 0xFFFD : c);
    }
    if (high)
        append_utf8(out, 0xFFFD);
    return out;
}

}  // namespace

std::optional<XlsLink> read_hyperlink(std::string_view body) {
    // The cell range, the link object's class id, its stream version and its flags.
    if (body.size() < 8 + 16 + 8)
        return std::nullopt;
    XlsLink link;
    link.first_row = le16(body, 0);
    link.last_row = le16(body, 2);
    link.first_col = le16(body, 4);
    link.last_col = le16(body, 6);
    if (link.first_row > link.last_row || link.first_col > link.last_col)
        return std::nullopt;
    Cursor c(body.substr(8 + 16));
    c.u32();  // stream version
    const std::uint32_t flags = c.u32();
    // A moniker saved as a string is a file path; only a URL moniker holds a web address.
    if (!(flags & kHasMoniker) || (flags & kMonikerSavedAsString))
        return std::nullopt;
    if ((flags & kHasDisplayName) && !c.skip_counted_string())
        return std::nullopt;
    if ((flags & kHasFrameName) && !c.skip_counted_string())
        return std::nullopt;
    if (!c.has(16 + 4) || c.take(16) != kUrlMoniker)
        return std::nullopt;
    // The address in bytes, ending with a zero unit; a serial id and flags may follow it
    // inside the same length.
    const std::uint32_t bytes = c.u32();
    if (!c.has(bytes))
        return std::nullopt;
    link.url = utf8_until_zero(c.take(bytes));
    if (link.url.empty())
        return std::nullopt;
    return link;
}

}  // namespace kestrova
