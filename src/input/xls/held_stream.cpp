#include "input/xls/held_stream.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "input/xls/biff_records.hpp"

namespace kestrova {

namespace {

constexpr std::uint16_t kMsoDrawingGroup = 0x00EB;
constexpr std::size_t kPiece = 1 << 20;

}  // namespace

HeldStream::HeldStream(const WorkbookStream& stream) {
    const std::uint64_t total = stream.size();
    // Pages never written cost no memory, so the buffer may be as large as the whole stream.
    data_ = std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(total));
    char* const d = data_.get();
    std::size_t held = 0;
    const auto piece = std::make_unique_for_overwrite<char[]>(kPiece);
    char head[4];
    std::size_t head_bytes = 0;  // of the next record's header, read so far
    std::size_t rest = 0;        // of the current record's body, still to come
    bool keep = true;            // the current record is held
    bool in_group = false;
    std::uint64_t left_out = 0;
    for (std::uint64_t at = 0; at < total;) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, total - at));
        stream.read(at, piece.get(), n);
        for (std::size_t p = 0; p < n;) {
            if (rest > 0) {
                const std::size_t take = std::min(rest, n - p);
                if (keep) {
                    std::memcpy(d + held, piece.get() + p, take);
                    held += take;
                }
                p += take;
                rest -= take;
                continue;
            }
            head[head_bytes++] = piece[p++];
            if (head_bytes < 4)
                continue;
            head_bytes = 0;
            const std::string_view h(head, sizeof head);
            const std::uint16_t id = le16(h, 0);
            rest = le16(h, 2);
            in_group = id == kMsoDrawingGroup || (id == kBiffContinue && in_group);
            keep = !in_group;
            if (keep) {
                std::memcpy(d + held, head, sizeof head);
                held += sizeof head;
            } else {
                // Where the record began in the stream, and all left out up to its end.
                cuts_.emplace_back(at + p - sizeof head, left_out += sizeof head + rest);
            }
        }
        at += n;
    }
    // A record cut by the stream's end is held as cut, and the record walk tells it.
    if (head_bytes > 0) {
        std::memcpy(d + held, head, head_bytes);
        held += head_bytes;
    }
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
