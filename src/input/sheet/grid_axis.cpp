/*
 * Answers where a place on an axis starts, which place holds a position and which place in a range
 * is largest, with runs of places that differ from a default size. Settings are merely gathered
 * until a question comes; prepare() then turns them into sorted runs that do not overlap and
 * builds sums, chain ends and a tree over them. A later setting moves the runs back to the
 * gathered list, and the next question works them out again.
 */
#include "input/sheet/grid_axis.hpp"

#include <algorithm>
#include <iterator>
#include <map>

namespace kestrova {

// Settings after a question start again from the runs worked out, which are in order.
void GridAxis::reopen() {
    if (!prepared_)
        return;
    given_ = std::move(runs_);
    runs_.clear();
    in_order_ = true;
    prepared_ = false;
}

void GridAxis::set_default(std::int64_t size) {
    default_ = size;
    // The sums in delta_ count differences from the default, so a new default makes them stale.
    reopen();
}

void GridAxis::set(std::uint32_t first, std::uint32_t last, std::int64_t size) {
    // An axis with no places returns here too, which keeps count_ - 1 below from wrapping round.
    if (first > last || first >= count_)
        return;
    last = std::min(last, count_ - 1);
    reopen();
    if (in_order_ && !given_.empty() && first <= given_.back().last)
        in_order_ = false;
    if (in_order_ && !given_.empty() && given_.back().last + 1 == first &&
        given_.back().size == size) {
        given_.back().last = last;
        return;
    }
    given_.push_back(Run{first, last, size});
}

void GridAxis::prepare() const {
    if (prepared_)
        return;
    prepared_ = true;
    runs_.clear();
    if (in_order_) {
        runs_.swap(given_);
    } else {
        // Painted in the order given, each setting over the ones before it.
        std::map<std::uint32_t, Run> painted;
        // Cuts the run that covers `at` so that one begins there: a run 3 to 9 split at 5 becomes
        // 3 to 4 and 5 to 9.
        const auto split = [&](std::uint32_t at) {
            auto it = painted.upper_bound(at);
            if (it == painted.begin())
                return;
            Run& r = std::prev(it)->second;
            if (r.first < at && at <= r.last) {
                painted.emplace(at, Run{at, r.last, r.size});
                r.last = at - 1;
            }
        };
        for (const Run& g : given_) {
            split(g.first);
            if (g.last + 1 < count_)
                split(g.last + 1);
            // After both cuts no run crosses the edges of the setting, so whole runs can be
            // erased. Setting 4 to 6 over a run 2 to 9 leaves 2 to 3, 4 to 6 and 7 to 9.
            painted.erase(painted.lower_bound(g.first), painted.upper_bound(g.last));
            painted.emplace(g.first, g);
        }
        std::vector<Run>().swap(given_);
        for (const auto& [first, r] : painted) {
            if (!runs_.empty() && runs_.back().last + 1 == r.first && runs_.back().size == r.size)
                runs_.back().last = r.last;
            else
                runs_.push_back(r);
        }
    }
    const std::size_t n = runs_.size();
    delta_.assign(n, 0);
    chain_end_.assign(n, 0);
    std::int64_t sum = 0;
    for (std::size_t k = 0; k < n; ++k) {
        // What the runs before this one add to the default sizes: with a default of 20, a run 2 to
        // 4 of size 50 adds 90.
        delta_[k] = sum;
        sum += (runs_[k].size - default_) * (std::int64_t{runs_[k].last} - runs_[k].first + 1);
    }
    // Goes backwards so that touching runs pass on their common end: runs 2 to 4, 5 to 6 and 9 to
    // 9 get 7, 7 and 10.
    for (std::size_t k = n; k-- > 0;) {
        chain_end_[k] = k + 1 < n && runs_[k + 1].first == runs_[k].last + 1 ? chain_end_[k + 1]
                                                                             : runs_[k].last + 1;
    }
    tree_.assign(2 * n, 0);
    for (std::size_t k = 0; k < n; ++k)
        tree_[n + k] = static_cast<std::uint32_t>(k);
    for (std::size_t k = n; k-- > 1;) {
        const std::uint32_t a = tree_[2 * k];
        const std::uint32_t b = tree_[2 * k + 1];
        // On equal sizes the lower run wins. The right child can be the lower one when the number
        // of runs is no power of two: with three runs, node 3 is run 0.
        const bool right =
            runs_[b].size > runs_[a].size || (runs_[b].size == runs_[a].size && b < a);
        tree_[k] = right ? b : a;
    }
}

// `i` may equal count_, which gives the length of the whole axis. With a default of 20 and places
// 2 to 4 of size 50, place 4 starts at 80 + 60 = 140.
std::int64_t GridAxis::start(std::uint32_t i) const {
    prepare();
    i = std::min(i, count_);
    const auto after =
        std::partition_point(runs_.begin(), runs_.end(), [&](const Run& r) { return r.first < i; });
    std::int64_t delta = 0;
    if (after != runs_.begin()) {
        const std::size_t k = static_cast<std::size_t>(after - runs_.begin()) - 1;
        const Run& r = runs_[k];
        delta = delta_[k] + (r.size - default_) * (std::int64_t{std::min(i, r.last + 1)} - r.first);
    }
    return std::int64_t{i} * default_ + delta;
}

std::uint32_t GridAxis::at(std::int64_t pos) const {
    std::uint32_t lo = 0;
    std::uint32_t hi = count_ - 1;
    while (lo < hi) {
        // Rounds up, since rounding down would leave lo unchanged for ever when hi is lo + 1. The
        // search relies on starts that never fall, so sizes must not be negative.
        const std::uint32_t mid = lo + (hi - lo + 1) / 2;
        if (start(mid) <= pos)
            lo = mid;
        else
            hi = mid - 1;
    }
    return lo;
}

// Finds the first place in the range that has the default size, or count_ for none. It reads runs_
// as they are, so prepare() must have run.
std::uint32_t GridAxis::first_uncovered(std::uint32_t first, std::uint32_t last) const {
    const auto after = std::partition_point(runs_.begin(), runs_.end(),
                                            [&](const Run& r) { return r.first <= first; });
    if (after == runs_.begin() || std::prev(after)->last < first)
        return first;
    const std::uint32_t end = chain_end_[static_cast<std::size_t>(after - runs_.begin()) - 1];
    return end <= last ? end : count_;
}

std::pair<std::uint32_t, std::int64_t> GridAxis::largest(std::uint32_t first,
                                                         std::uint32_t last) const {
    prepare();
    std::pair<std::uint32_t, std::int64_t> best{count_, -1};
    const auto better = [&](std::uint32_t index, std::int64_t size) {
        if (size > best.second || (size == best.second && index < best.first))
            best = {index, size};
    };
    if (const std::uint32_t u = first_uncovered(first, last); u != count_)
        better(u, default_);
    // The runs that reach into the range: each is one size throughout, so its first place in
    // the range stands for it.
    const auto lo = static_cast<std::size_t>(
        std::partition_point(runs_.begin(), runs_.end(),
                             [&](const Run& r) { return r.last < first; }) -
        runs_.begin());
    const auto hi = static_cast<std::size_t>(
        std::partition_point(runs_.begin(), runs_.end(),
                             [&](const Run& r) { return r.first <= last; }) -
        runs_.begin());
    const std::size_t n = runs_.size();
    std::size_t found = n;
    const auto take = [&](std::uint32_t k) {
        if (found == n || runs_[k].size > runs_[found].size ||
            (runs_[k].size == runs_[found].size && k < found))
            found = k;
    };
    // Climbs the tree from both ends of the runs in range. An odd `l` or `r` marks a node whose
    // parent would reach outside the range, so that node is taken alone.
    for (std::size_t l = lo + n, r = hi + n; l < r; l /= 2, r /= 2) {
        if (l % 2 == 1)
            take(tree_[l++]);
        if (r % 2 == 1)
            take(tree_[--r]);
    }
    if (found != n)
        better(std::max(runs_[found].first, first), runs_[found].size);
    return best;
}

}  // namespace kestrova
