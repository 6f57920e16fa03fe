#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace kestrova {

// The entries of a list part that a reader needs, by their index: the parts may hold any number of
// entries, and only the ones the kept cells reach are held, each in its slot of a list as long as
// this set.
class WantedIndices {
  public:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    void add(std::size_t index) {
        if (index != kNone)
            indices_.push_back(index);
    }
    // Call once all are added.
    void seal() {
        std::sort(indices_.begin(), indices_.end());
        indices_.erase(std::unique(indices_.begin(), indices_.end()), indices_.end());
    }
    bool empty() const { return indices_.empty(); }
    std::size_t size() const { return indices_.size(); }
    // The slot of `index`, or kNone when it is not wanted.
    std::size_t slot(std::size_t index) const {
        const auto it = std::lower_bound(indices_.begin(), indices_.end(), index);
        return it != indices_.end() && *it == index
                   ? static_cast<std::size_t>(it - indices_.begin())
                   : kNone;
    }
    // Past the last wanted index: a reader can stop looking there.
    bool past_all(std::size_t index) const { return indices_.empty() || index > indices_.back(); }

  private:
    std::vector<std::size_t> indices_;
};

}  // namespace kestrova
