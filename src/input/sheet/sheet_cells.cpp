#include "input/sheet/sheet_cells.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numeric>

#include "common/text.hpp"

namespace kestrova {

std::string_view number_text(double d, char (&buf)[64]) {
    constexpr double kExact = 9007199254740992.0;  // 2^53
    char* const end = buf + sizeof buf;
    // Integral values below 2^53 are exact: 12345, not 12345.0 or 1.2345e+04. At 2^53 and
    // above, the fixed form would spell out digits beyond the stored precision
    // (12345678901234569216 for 1.234567890123457e+19), which nobody typed.
    const double mag = std::fabs(d);
    const auto w = d == std::floor(d) && mag < kExact
                       ? std::to_chars(buf, end, static_cast<long long>(d))
                   : mag >= kExact ? std::to_chars(buf, end, d, std::chars_format::scientific)
                                   : std::to_chars(buf, end, d);
    return std::string_view(buf, static_cast<std::size_t>(w.ptr - buf));
}

void SheetCells::reserve(std::size_t cells, std::size_t rows) {
    cells_.reserve(cells);
    rows_.reserve(rows);
}

void SheetCells::add_text(std::uint32_t row, std::uint32_t col, std::string_view text) {
    if (!enter_cell(row, col, text))
        return;
    cells_.push_back(Cell{col, static_cast<std::uint32_t>(text.size()), text_.size()});
    text_.append(text);
}

void SheetCells::add_shared(std::uint32_t row, std::uint32_t col, std::size_t index) {
    if (enter_cell(row, col, shared_[index]))
        cells_.push_back(Cell{col, Cell::kShared, index});
}

// Books a value; false when it is not kept.
bool SheetCells::enter_cell(std::uint32_t row_, std::uint32_t col, std::string_view text) {
    max_col_ = std::max(max_col_, col);
    if (rows_.empty() || row_ != rows_.back().num) {
        if (!rows_.empty() && row_ < rows_.back().num)
            in_order_ = false;
        if (rows_.empty() || row_ < min_row_)
            min_row_ = row_;
        rows_.push_back(SheetRow{row_, cells_.size()});
    }
    if (col < kDetectColumns)
        return true;
    // Right of the kept columns a value only makes its row enter, but in the first row, where
    // the row list tests it for a header keyword.
    return row_ <= min_row_ && !trim(text).empty();
}

std::string_view SheetCells::value(const Cell& c) const {
    if (c.size == Cell::kShared)
        return shared_[c.at];
    return std::string_view(text_).substr(c.at, c.size);
}

void SheetCells::fill(std::size_t r, Fields& row, bool merge) const {
    const std::size_t end = r + 1 < rows_.size() ? rows_[r + 1].first : cells_.size();
    for (std::size_t i = rows_[r].first; i < end; ++i) {
        const Cell& c = cells_[i];
        const std::string_view v = value(c);
        if (merge && v.empty())
            continue;
        if (c.col >= kDetectColumns) {
            row.far.emplace_back(c.col, v);
            continue;
        }
        row.text[c.col] = v;
        row.keys[c.col] = c.size == Cell::kShared ? static_cast<std::uint32_t>(c.at) : kNoKey;
    }
}

void SheetCells::emit(TableRows& rows) const {
    rows.begin(RowSource::Workbook);
    if (rows_.empty()) {
        rows.end_rows();
        return;
    }
    // Rows are written in order by every producer we know; the sort is for the others.
    std::vector<std::size_t> order(rows_.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    if (!in_order_)
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return rows_[a].num < rows_[b].num; });
    rows.expect_rows(rows_.size());
    const std::size_t width = std::size_t{max_col_} + 1;
    const std::size_t kept = std::min(width, kDetectColumns);
    Fields row;
    for (std::size_t i = 0; i < order.size();) {
        const std::uint32_t num = rows_[order[i]].num;
        row.clear();
        fill(order[i], row, false);
        // A row that appears twice is merged, later cells winning where they hold text. Only
        // the cells given again are visited: a row repeated many times costs its own cells
        // each time.
        for (++i; i < order.size() && rows_[order[i]].num == num; ++i)
            fill(order[i], row, true);
        for (std::size_t c = 0; c < kept; ++c)
            rows.cell(c, row.text[c], row.keys[c]);
        for (const auto& [col, text] : row.far)
            rows.cell(col, text);
        rows.end_row(width, num);
    }
    rows.end_rows();
}

}  // namespace kestrova
