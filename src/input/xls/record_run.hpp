#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace kestrova {

// Reads `n` bytes of the workbook stream at `at` into `out`; throws when it cannot.
using StreamReader = std::function<void(std::uint64_t at, char* out, std::size_t n)>;

// The bodies of a run of records (a drawing record and the records that continue it) addressed
// as one run of bytes. Only where each body lies in the stream is kept, never its bytes, so a
// run as long as the stream costs a few words per record.
class RecordRun {
  public:
    // The next body: `size` bytes at `stream_at`.
    void add(std::uint64_t stream_at, std::size_t size);
    std::uint64_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    // Copies the run's bytes [at, at + n) into `out`; false when they reach past its end.
    bool read(const StreamReader& stream, std::uint64_t at, char* out, std::size_t n) const;
    // Calls `f(stream_at, size)` for each stretch of the stream that holds the run's bytes
    // [at, at + n), in order; false when they reach past the run's end (and nothing is called).
    bool stretches(std::uint64_t at, std::uint64_t n,
                   const std::function<void(std::uint64_t, std::size_t)>& f) const;

  private:
    struct Piece {
        std::uint64_t run_at;
        std::uint64_t stream_at;
        std::size_t size;
    };
    std::vector<Piece> pieces_;
    std::uint64_t size_ = 0;
};

}  // namespace kestrova
