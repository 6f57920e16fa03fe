#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace kestrova {

// The sizes of a sheet's rows or of its columns, in one unit of length: a default size, and the
// ranges set apart from it (a hidden one has size 0). Kept as runs of equal size, so that a
// sheet that gives every row the same height costs one run, and asked in logarithmic time
// however far a picture reaches: a damaged drawing may anchor thousands of pictures across the
// whole sheet.
class GridAxis {
  public:
    // `count` rows or columns, of `default_size` each until set otherwise.
    GridAxis(std::uint32_t count, std::int64_t default_size)
        : count_(count), default_(default_size) {}

    void set_default(std::int64_t size);
    // Sets `first` to `last` (included) to `size`; a later setting wins where two overlap. A
    // range past the end is cut there.
    void set(std::uint32_t first, std::uint32_t last, std::int64_t size);

    std::uint32_t count() const { return count_; }
    // The leading edge of `i` (0 <= i <= count: count gives the far edge of the last one).
    std::int64_t start(std::uint32_t i) const;
    // The last one whose leading edge is at or before `pos` (0 when `pos` lies before them all):
    // a hidden one shares its edge with the next and is never found.
    std::uint32_t at(std::int64_t pos) const;
    // Among `first` to `last` (included, first <= last < count), the first of the largest size,
    // with that size.
    std::pair<std::uint32_t, std::int64_t> largest(std::uint32_t first, std::uint32_t last) const;

  private:
    struct Run {
        std::uint32_t first;
        std::uint32_t last;
        std::int64_t size;
    };
    void prepare() const;
    void reopen();
    // The first of `first`..`last` that no run covers, or count_ when every one is covered.
    std::uint32_t first_uncovered(std::uint32_t first, std::uint32_t last) const;

    std::uint32_t count_;
    std::int64_t default_;
    // As set; while the settings come in order without overlap (as rows do), already the runs.
    // Handed over to runs_ when they are worked out.
    mutable std::vector<Run> given_;
    mutable bool in_order_ = true;

    // Worked out on first use: the runs, disjoint and in order; per run the sum of its
    // predecessors' differences to the default, and the end of the chain of runs that touch from
    // it on; a tree of the largest run per span of runs.
    mutable bool prepared_ = false;
    mutable std::vector<Run> runs_;
    mutable std::vector<std::int64_t> delta_;
    mutable std::vector<std::uint32_t> chain_end_;
    mutable std::vector<std::uint32_t> tree_;
};

}  // namespace kestrova
