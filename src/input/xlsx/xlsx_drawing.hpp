#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "input/sheet/picture_quota.hpp"
#include "input/sheet/sheet_geometry.hpp"
#include "input/xlsx/zip_package.hpp"

namespace kestrova {

// A floating picture of a sheet and the cell it belongs to (row and column from 0).
struct DrawingPicture {
    std::uint32_t row;
    std::uint32_t col;
    // The package part of its image; empty when the drawing's reference to it leads nowhere,
    // which fails that picture alone.
    std::string part;
};

// The pictures of the drawing part `part` that are anchored to cells (a two-cell or one-cell
// anchor; an absolute anchor has no cell), in anchor order, each placed by place_picture; only
// those that `quota` keeps.
std::vector<DrawingPicture> read_drawing_pictures(const ZipPackage& pkg, std::string_view part,
                                                  const SheetGeometry& geometry,
                                                  PictureQuota& quota);

}  // namespace kestrova
