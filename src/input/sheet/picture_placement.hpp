#pragma once

// Which cell a floating picture belongs to.
//
// A picture belongs to the cell that holds the largest part of its area; among cells with equal
// parts, the upper row, then the left column. Pictures are usually anchored at their product's
// cell and often hang over the rows below (a 40-pixel picture on 20-pixel rows covers two rows
// exactly), or were dragged a little above it: the point under the picture's centre then lies
// on or past the boundary and would hand the picture to the next product, which is the worst
// outcome a run can have. The largest part stays with the row the picture mostly covers, and an
// exact tie goes to the row it starts in.
//
// The rule works on a SheetGeometry, so any workbook format whose anchors can be turned into a
// rectangle in its unit (EMU) uses the same one.

#include <cstdint>

#include "input/sheet/sheet_geometry.hpp"

namespace kestrova {

struct PictureCell {
    std::uint32_t row;  // from 0
    std::uint32_t col;  // from 0
    bool operator==(const PictureCell&) const = default;
};

// The cell of the picture covering `left`..`right` and `top`..`bottom` (EMU from the sheet's
// top left corner; the edges may come in either order). A picture of no width or no height
// belongs to the cell at its edge.
PictureCell place_picture(const SheetGeometry& geometry, std::int64_t left, std::int64_t top,
                          std::int64_t right, std::int64_t bottom);

// Along one axis: of the rows (or columns) that `from`..`to` reaches into, the one that holds the
// largest part of it, the first among equals.
std::uint32_t largest_share(const GridAxis& axis, std::int64_t from, std::int64_t to);

}  // namespace kestrova
