#include "input/sheet/sheet_geometry.hpp"

#include <cmath>

namespace kestrova {

namespace {

constexpr std::int64_t kEmuPerPoint = 12700;
constexpr std::int64_t kEmuPerPixel = 9525;

// A height in points as EMU; a damaged value counts as none.
std::int64_t points(double pt) {
    return std::isfinite(pt) && pt >= 0 && pt < 1e6 ? static_cast<std::int64_t>(pt * kEmuPerPoint)
                                                    : 0;
}

// A width in characters as EMU, by the pixel rule of spreadsheet programs for a default font
// whose digits are 7 pixels wide.
std::int64_t chars(double w) {
    if (!std::isfinite(w) || w < 0 || w > 1e6)
        return 0;
    return static_cast<std::int64_t>(std::trunc(w * 7 + 128.0 / 7 / 256 * 7)) * kEmuPerPixel;
}

}  // namespace

void SheetGeometry::set_default_row_height(double pt) {
    rows_.set_default(points(pt));
}

void SheetGeometry::set_default_column_width(double w) {
    columns_.set_default(chars(w));
}

void SheetGeometry::set_row_height(std::uint32_t row, double pt) {
    rows_.set(row, row, points(pt));
}

void SheetGeometry::set_column_width(std::uint32_t first, std::uint32_t last, double w) {
    columns_.set(first, last, chars(w));
}

}  // namespace kestrova
