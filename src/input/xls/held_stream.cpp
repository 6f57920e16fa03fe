#include "input/xls/held_stream.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "input/xls/biff_records.hpp"

namespace kestrova {

namespace {

constexpr std::uint16_t kMsoDrawingGroup = 0x00EB;

}  // namespace

HeldStream::HeldStream(const WorkbookStream& stream, std::size_t piece) {
    const std::uint64_t total = stream.size();
    // Pages never written cost no memory, so the buffer may be as large as the whole stream.
    data_ = std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(total));
    char* const d = data_.get();
    // Each piece is read straight to where it is held, and its records are looked at there;
    // only what follows a record left out moves.
    std::size_t held = 0;   // bytes held, from the start of `d`
    std::size_t carry = 0;  // a record header cut by the piece's end, held after them
    std::size_t rest = 0;   // of the current record's body, still to come
    bool keep = true;       // the current record is held
    bool in_group = false;
    std::uint64_t left_out = 0;
    const auto hold = [&](std::size_t from, std::size_t n) {
        if (held != from)
            std::memmove(d + held, d + from, n);
        held += n;
    };
    for (std::uint64_t at = 0; at < total;) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(piece, total - at));
        stream.read(at, d + held + carry, n);
        const std::uint64_t first = at - carry;  // where `d + held` lies in the stream
        const std::size_t start = held;
        const std::size_t end = held + carry + n;
        at += n;
        carry = 0;
        for (std::size_t p = start; p < end;) {
            if (rest > 0) {
                const std::size_t take = std::min(rest, end - p);
                if (keep)
                    hold(p, take);
                p += take;
                rest -= take;
            } else if (end - p < 4) {
                carry = end - p;
                std::memmove(d + held, d + p, carry);
                break;
            } else {
                const std::string_view head(d + p, 4);
                const std::uint16_t id = le16(head, 0);
                rest = le16(head, 2);
                in_group = id == kMsoDrawingGroup || (id == kBiffContinue && in_group);
                keep = !in_group;
                if (keep)
                    hold(p, 4);
                else  // where the record began in the stream, and all left out up to its end
                    cuts_.emplace_back(first + (p - start), left_out += 4 + rest);
                p += 4;
            }
        }
    }
    // A record cut by the stream's end is held as cut, and the record walk tells it.
    held += carry;
    bytes_ = std::string_view(d, held);
}

std::uint64_t HeldStream::held_at(std::uint64_t stream_at) const {
    // The stretches that began before the record.
    const auto after =
        std::upper_bound(cuts_.begin(), cuts_.end(), stream_at,
                         [](std::uint64_t v, const std::pair<std::uint64_t, std::uint64_t>& c) {
                             return v < c.first;
                         });
    const std::uint64_t out = after == cuts_.begin() ? 0 : std::prev(after)->second;
    return stream_at >= out ? stream_at - out : bytes_.size() + 1;
}

}  // namespace kestrova
