/*
 * Keeps the rows that hold values as a list and tests pictures against it before counting them per
 * cell. Rows must be noted before their pictures are offered, or take() refuses those.
 */
#include "input/sheet/picture_quota.hpp"

#include <algorithm>

namespace kestrova {

void PictureQuota::note_row(std::uint32_t row) {
    if (!rows_.empty() && rows_.back() == row)
        return;
    if (!rows_.empty() && row < rows_.back())
        sorted_ = false;
    rows_.push_back(row);
}

bool PictureQuota::holds(std::uint32_t row) {
    if (!sorted_) {
        std::sort(rows_.begin(), rows_.end());
        rows_.erase(std::unique(rows_.begin(), rows_.end()), rows_.end());
        sorted_ = true;
    }
    return std::binary_search(rows_.begin(), rows_.end(), row);
}

bool PictureQuota::take(std::uint32_t row, std::uint32_t col) {
    if (col >= columns_ || !holds(row))
        return false;
    Count& count = counts_[std::uint64_t{row} << 32 | col];
    if (count.taken >= kPerCell) {
        // Stops at the maximum: wrapping to 0 would make each_ignored() pass over the cell.
        if (count.ignored < UINT32_MAX)
            ++count.ignored;
        return false;
    }
    ++count.taken;
    return true;
}

}  // namespace kestrova
