#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "input/table_read.hpp"

namespace kestrova {

// Which of a sheet's pictures a reader keeps: only those a kept cell can use, so that a drawing
// of any number of pictures costs memory in proportion to the table. A picture is kept when its
// cell lies in the kept columns, in a row that holds a kept value (a row without one gives no
// item), and the cell holds fewer than kPerCell pictures so far; the pictures past that are
// counted per cell, to be told once in the run's log.
class PictureQuota {
  public:
    static constexpr std::size_t kPerCell = kMaxCellPictures;

    // `columns`: how many columns from the left are kept.
    explicit PictureQuota(std::size_t columns) : columns_(columns) {}

    // A kept value in `row` (from 0).
    void note_row(std::uint32_t row);
    // Whether a picture of the cell at `row` and `col` (both from 0) is kept.
    bool take(std::uint32_t row, std::uint32_t col);
    // Hands `f(row, col, n)` each cell that holds `n` pictures past kPerCell.
    template <class F>
    void each_ignored(F f) const {
        for (const auto& [cell, count] : counts_) {
            if (count.ignored != 0)
                f(static_cast<std::uint32_t>(cell >> 32), static_cast<std::uint32_t>(cell),
                  count.ignored);
        }
    }

  private:
    bool holds(std::uint32_t row);

    std::size_t columns_;
    std::vector<std::uint32_t> rows_;  // ascending once sorted
    bool sorted_ = true;
    struct Count {
        std::uint32_t taken = 0;
        std::uint32_t ignored = 0;
    };
    std::unordered_map<std::uint64_t, Count> counts_;  // per cell with pictures
};

}  // namespace kestrova
