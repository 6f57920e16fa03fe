#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "input/xls/compound_file.hpp"

namespace kestrova {

// A workbook stream as the table read holds it in memory: whole, but for the drawing group's
// records (the workbook's pictures, often most of the file), which the read never looks at;
// pictures are read from the file when they are saved.
class HeldStream {
  public:
    // Reads `stream` in pieces of `piece` bytes, leaving the drawing group out as it passes.
    // Throws when the stream cannot be read.
    explicit HeldStream(const WorkbookStream& stream, std::size_t piece = std::size_t{1} << 20);

    std::string_view bytes() const { return bytes_; }
    // Where the record at `stream_at` in the file's stream lies in the bytes held.
    std::uint64_t held_at(std::uint64_t stream_at) const;

  private:
    std::unique_ptr<char[]> data_;
    std::string_view bytes_;
    // Per stretch left out: where it began in the stream, and the bytes left out up to its end.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> cuts_;
};

}  // namespace kestrova
