#pragma once

#include <cstdint>
#include <string_view>

#include "input/sheet/sheet_geometry.hpp"
#include "input/xls/office_art.hpp"

namespace kestrova {

// A rectangle of a sheet in EMU, from its top left corner to its bottom right one.
struct SheetRect {
    std::int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// The heights of a sheet's rows and the widths of its columns, as its records give them
// (ROW, COLINFO, DEFAULTROWHEIGHT, DEFCOLWIDTH, STANDARDWIDTH); hidden ones take no room.
class SheetLayout {
  public:
    // Takes what a record of the sheet says about its rows and columns; other records pass.
    void record(std::uint16_t id, std::string_view body);
    // Where an anchored shape lies.
    SheetRect rect(const ClientAnchor& anchor) const;
    const SheetGeometry& geometry() const { return geometry_; }

  private:
    SheetGeometry geometry_;
    bool standard_width_ = false;  // STANDARDWIDTH was given, and DEFCOLWIDTH yields to it
};

}  // namespace kestrova
