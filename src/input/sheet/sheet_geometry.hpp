#pragma once

#include <cstdint>

#include "input/sheet/grid_axis.hpp"
#include "input/table.hpp"

namespace kestrova {

// Where a sheet's rows and columns lie, in EMU (the drawing layer's unit: 914,400 an inch), from
// the heights and widths the sheet sets and its defaults where it sets none. Hidden rows and
// columns take no room: set them to 0.
class SheetGeometry {
  public:
    static constexpr std::uint32_t kRows = kMaxSheetRows;
    static constexpr std::uint32_t kColumns = kMaxSheetColumns;

    // The default row height in points, and the default column width in characters of the
    // default font.
    void set_default_row_height(double points);
    void set_default_column_width(double chars);
    // A row with its own height (row from 0).
    void set_row_height(std::uint32_t row, double points);
    // A range of columns with their own width (columns from 0, `last` included).
    void set_column_width(std::uint32_t first, std::uint32_t last, double chars);

    // The top edge of a row and the left edge of a column.
    std::int64_t row_top(std::uint32_t row) const { return rows_.start(row); }
    std::int64_t column_left(std::uint32_t col) const { return columns_.start(col); }
    // The row and the column under a point.
    std::uint32_t row_at(std::int64_t y) const { return rows_.at(y); }
    std::uint32_t column_at(std::int64_t x) const { return columns_.at(x); }

    const GridAxis& rows() const { return rows_; }
    const GridAxis& columns() const { return columns_; }

  private:
    GridAxis rows_{kRows, 15 * 12700};       // 15 points
    GridAxis columns_{kColumns, 64 * 9525};  // 64 pixels
};

}  // namespace kestrova
