#include "input/xlsx/sheet_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <map>

namespace kestrova {

namespace {

constexpr std::uint32_t kRows = 1048576;  // the format's own sheet limits
constexpr std::uint32_t kCols = 16384;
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
    default_row_ = points(pt);
}

void SheetGeometry::set_default_column_width(double w) {
    default_col_ = chars(w);
}

void SheetGeometry::set_row_height(std::uint32_t row, double pt) {
    if (row < kRows)
        rows_.emplace_back(row, points(pt));
}

void SheetGeometry::set_column_width(std::uint32_t first, std::uint32_t last, double w) {
    if (first <= last && first < kCols)
        cols_.push_back({{first, std::min(last, kCols - 1)}, chars(w)});
}

void SheetGeometry::prepare() const {
    if (prepared_)
        return;
    prepared_ = true;
    // A row given twice takes its last height.
    std::map<std::uint32_t, std::int64_t> heights(rows_.begin(), rows_.end());
    for (const auto& [row, height] : heights) {
        row_delta_.emplace_back(row, total_delta_);
        total_delta_ += height - default_row_;
    }
    std::vector<std::int64_t> width(kCols, default_col_);
    for (const auto& [range, w] : cols_)
        std::fill(width.begin() + range.first, width.begin() + range.second + 1, w);
    col_left_.resize(kCols + 1);
    for (std::uint32_t c = 0; c < kCols; ++c)
        col_left_[c + 1] = col_left_[c] + width[c];
}

std::int64_t SheetGeometry::row_top(std::uint32_t row) const {
    prepare();
    // The rows with their own height above `row` add their differences to the default.
    const auto after =
        std::lower_bound(row_delta_.begin(), row_delta_.end(), std::make_pair(row, std::int64_t{0}),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
    const std::int64_t top = static_cast<std::int64_t>(row) * default_row_;
    return top + (after != row_delta_.end() ? after->second : total_delta_);
}

std::int64_t SheetGeometry::column_left(std::uint32_t col) const {
    prepare();
    return col_left_[std::min(col, kCols)];
}

std::uint32_t SheetGeometry::row_at(std::int64_t y) const {
    // The last row whose top is at or above y.
    std::uint32_t lo = 0;
    std::uint32_t hi = kRows - 1;
    while (lo < hi) {
        const std::uint32_t mid = lo + (hi - lo + 1) / 2;
        if (row_top(mid) <= y)
            lo = mid;
        else
            hi = mid - 1;
    }
    return lo;
}

std::uint32_t SheetGeometry::column_at(std::int64_t x) const {
    prepare();
    const auto it = std::upper_bound(col_left_.begin(), col_left_.begin() + kCols, x);
    return it == col_left_.begin() ? 0 : static_cast<std::uint32_t>(it - col_left_.begin() - 1);
}

}  // namespace kestrova
