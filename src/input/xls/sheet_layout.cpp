#include "input/xls/sheet_layout.hpp"

#include <algorithm>
#include <cmath>

#include "input/xls/biff_records.hpp"

namespace kestrova {

namespace {

constexpr std::uint16_t kDefColWidth = 0x0055;
constexpr std::uint16_t kColInfo = 0x007D;
constexpr std::uint16_t kStandardWidth = 0x0099;
constexpr std::uint16_t kRow = 0x0208;
constexpr std::uint16_t kDefaultRowHeight = 0x0225;
constexpr std::uint32_t kLastCol = 255;  // the format's sheets end at column IV
constexpr double kTwipsPerPoint = 20;

}  // namespace

void SheetLayout::record(std::uint16_t id, std::string_view body) {
    if (id == kRow && body.size() >= 16) {
        const std::uint16_t height = le16(body, 6);
        const bool hidden = le16(body, 12) & 0x20;
        // The top bit marks a row of the default height.
        if (hidden || !(height & 0x8000))
            geometry_.set_row_height(le16(body, 0),
                                     hidden ? 0 : (height & 0x7FFF) / kTwipsPerPoint);
    } else if (id == kDefaultRowHeight && body.size() >= 4) {
        const bool hidden = le16(body, 0) & 0x02;
        geometry_.set_default_row_height(hidden ? 0 : le16(body, 2) / kTwipsPerPoint);
    } else if (id == kColInfo && body.size() >= 10) {
        const std::uint32_t first = le16(body, 0);
        const std::uint32_t last = std::min<std::uint32_t>(le16(body, 2), kLastCol);
        const bool hidden = le16(body, 8) & 0x01;
        if (first <= last)
            geometry_.set_column_width(first, last, hidden ? 0 : le16(body, 4) / 256.0);
    } else if (id == kStandardWidth && body.size() >= 2) {
        standard_width_ = true;
        geometry_.set_default_column_width(le16(body, 0) / 256.0);
    } else if (id == kDefColWidth && body.size() >= 2 && !standard_width_) {
        // A width in characters of the default font, without the cell's margins and grid
        // line (5 pixels), rounded up to whole 8 pixels as spreadsheet programs draw it; for
        // digits 7 pixels wide.
        const double pixels = std::ceil((le16(body, 0) * 7 + 5) / 8.0) * 8;
        geometry_.set_default_column_width(pixels / 7);
    }
}

SheetRect SheetLayout::rect(const ClientAnchor& a) const {
    const auto x = [&](std::uint32_t col, std::uint32_t dx) {
        const std::int64_t left = geometry_.column_left(col);
        const std::int64_t width = geometry_.column_left(col + 1) - left;
        return left + width * std::min<std::uint32_t>(dx, 1024) / 1024;
    };
    const auto y = [&](std::uint32_t row, std::uint32_t dy) {
        const std::int64_t top = geometry_.row_top(row);
        const std::int64_t height = geometry_.row_top(row + 1) - top;
        return top + height * std::min<std::uint32_t>(dy, 256) / 256;
    };
    return SheetRect{x(a.col1, a.dx1), y(a.row1, a.dy1), x(a.col2, a.dx2), y(a.row2, a.dy2)};
}

}  // namespace kestrova
