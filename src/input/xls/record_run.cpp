/*
 * Lays record bodies end to end as one range of offsets, and turns a range of it back into places
 * in the stream by binary search.
 */
#include "input/xls/record_run.hpp"

#include <algorithm>

namespace kestrova {

void RecordRun::add(std::uint64_t stream_at, std::size_t size) {
    if (size == 0)
        return;
    pieces_.push_back(Piece{size_, stream_at, size});
    size_ += size;
}

bool RecordRun::stretches(std::uint64_t at, std::uint64_t n,
                          const std::function<void(std::uint64_t, std::size_t)>& f) const {
    // Subtracting only after the first test keeps a huge `n` from overflowing `at + n`.
    if (at > size_ || n > size_ - at)
        return false;
    // The last piece that starts at or before `at`.
    std::size_t i = static_cast<std::size_t>(
        std::upper_bound(pieces_.begin(), pieces_.end(), at,
                         [](std::uint64_t v, const Piece& p) { return v < p.run_at; }) -
        pieces_.begin());
    // On an empty run with `n` 0 the index wraps, but no piece is touched.
    for (--i; n > 0; ++i) {
        const Piece& p = pieces_[i];
        const std::uint64_t into = at - p.run_at;
        // With pieces of 10 and 5 bytes, 4 bytes from 8 come as 2 and 2.
        const auto step = static_cast<std::size_t>(std::min<std::uint64_t>(n, p.size - into));
        f(p.stream_at + into, step);
        at += step;
        n -= step;
    }
    return true;
}

bool RecordRun::read(const StreamReader& stream, std::uint64_t at, char* out, std::size_t n) const {
    return stretches(at, n, [&](std::uint64_t stream_at, std::size_t size) {
        stream(stream_at, out, size);
        out += size;
    });
}

}  // namespace kestrova
