#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace kestrova {

// Where a sheet's rows and columns lie, in EMU (the drawing layer's unit: 914,400 an inch), from
// the heights and widths the sheet sets and its defaults where it sets none. Hidden rows and
// columns take no room.
class SheetGeometry {
  public:
    // From <sheetFormatPr>: in points, and in characters of the default font.
    void set_default_row_height(double points);
    void set_default_column_width(double chars);
    // A <row> with its own height (row from 0).
    void set_row_height(std::uint32_t row, double points);
    // A <col> range (columns from 0, `last` included).
    void set_column_width(std::uint32_t first, std::uint32_t last, double chars);

    // The top edge of a row and the left edge of a column.
    std::int64_t row_top(std::uint32_t row) const;
    std::int64_t column_left(std::uint32_t col) const;
    // The row and the column under a point.
    std::uint32_t row_at(std::int64_t y) const;
    std::uint32_t column_at(std::int64_t x) const;

  private:
    void prepare() const;

    std::int64_t default_row_ = 15 * 12700;                     // 15 points
    std::int64_t default_col_ = 64 * 9525;                      // 64 pixels
    std::vector<std::pair<std::uint32_t, std::int64_t>> rows_;  // (row, height) as given
    std::vector<std::pair<std::pair<std::uint32_t, std::uint32_t>, std::int64_t>> cols_;
    // Worked out on first use: the rows with their own height in order, each with the sum of
    // the differences to the default above it, and the sum of all; the left edge of every
    // column.
    mutable bool prepared_ = false;
    mutable std::vector<std::pair<std::uint32_t, std::int64_t>> row_delta_;
    mutable std::int64_t total_delta_ = 0;
    mutable std::vector<std::int64_t> col_left_;
};

}  // namespace kestrova
