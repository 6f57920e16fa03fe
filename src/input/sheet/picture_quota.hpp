#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace kestrova {

// Which of a sheet's pictures a reader keeps: only those a kept cell can use, so that a drawing
// of any number of pictures costs memory in proportion to the table. A picture is kept when its
// cell lies in the kept columns, in a row that holds a kept value (a row without one gives no
// item), and the cell holds fewer than kPerCell pictures so far; the pictures past that are
// counted, to be told once in the run's log.
class PictureQuota {
  public:
    static constexpr std::size_t kPerCell = 16;

    // `columns`: how many columns from the left are kept.
    explicit PictureQuota(std::size_t columns) : columns_(columns) {}

    // A kept value in `row` (from 0).
    void note_row(std::uint32_t row);
    // Whether a picture of the cell at `row` and `col` (both from 0) is kept.
    bool take(std::uint32_t row, std::uint32_t col);
    // The pictures of kept cells left out, past kPerCell on their cell.
    std::size_t ignored() const { return ignored_; }

  private:
    bool holds(std::uint32_t row);

    std::size_t columns_;
    std::vector<std::uint32_t> rows_;  // ascending once sorted
    bool sorted_ = true;
    std::unordered_map<std::uint64_t, std::uint8_t> taken_;  // per cell with pictures
    std::size_t ignored_ = 0;
};

}  // namespace kestrova
