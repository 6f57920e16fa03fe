#include "input/sheet/picture_placement.hpp"

#include <algorithm>
#include <utility>

namespace kestrova {

std::uint32_t largest_share(const GridAxis& axis, std::int64_t from, std::int64_t to) {
    if (to < from)
        std::swap(from, to);
    const std::uint32_t first = axis.at(from);
    if (to == from)
        return first;
    const std::uint32_t last = axis.at(to - 1);
    if (last <= first)
        return first;
    const auto share = [&](std::uint32_t i) {
        return std::min(axis.start(i + 1), to) - std::max(axis.start(i), from);
    };
    // The part of a cell is its own size for the cells wholly covered, between the first and the
    // last. The area of a cell is the product of its row's and its column's parts, so the
    // largest area lies in the row and the column of the largest parts, and the first among
    // equal areas in the first row and the first column among equal parts.
    std::uint32_t best = first;
    std::int64_t best_share = share(first);
    if (last > first + 1) {
        const auto [inner, size] = axis.largest(first + 1, last - 1);
        if (size > best_share)
            best = inner, best_share = size;
    }
    if (share(last) > best_share)
        best = last;
    return best;
}

PictureCell place_picture(const SheetGeometry& geometry, std::int64_t left, std::int64_t top,
                          std::int64_t right, std::int64_t bottom) {
    return PictureCell{largest_share(geometry.rows(), top, bottom),
                       largest_share(geometry.columns(), left, right)};
}

}  // namespace kestrova
