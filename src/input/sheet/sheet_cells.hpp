#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "input/rows/table_rows.hpp"
#include "input/sheet/shared_strings.hpp"

namespace kestrova {

// The text of a number: integral values below 2^53 without a fraction ("12345"), other
// values below 2^53 in their shortest round-trip form ("0.1", "1e-07"), larger ones in the
// shortest round-trip scientific form ("1.234567890123457e+19", "1e+20"). `buf` holds the
// text.
std::string_view number_text(double d, char (&buf)[64]);

// The cells of a sheet, held compactly until the sheet's end: a shared string is kept as its
// index, other values in one block of text, so that reading a sheet makes no allocation per
// cell. Every row is as wide as the sheet, and that width is known only at the end.
//
// Only the cells of the columns the row list keeps are held; of the cells right of them, only
// those of a row that may turn out to be the first, which the row list tests for header
// keywords. A stray value far to the right then costs no more than a near one.
class SheetCells {
  public:
    // `shared` must outlive the cells.
    explicit SheetCells(const SharedStrings& shared) : shared_(shared) {}

    void reserve(std::size_t cells, std::size_t rows);
    // A value in row `row` (the sheet's row number) and column `col` (from 0).
    void add_text(std::uint32_t row, std::uint32_t col, std::string_view text);
    void add_shared(std::uint32_t row, std::uint32_t col, std::size_t index);

    // Hands the rows to `rows` in sheet order, each as wide as the sheet; where a row appears
    // twice, later cells win where they hold text. The texts stay valid while the cells and the
    // shared strings live; cells of one shared string share its key. Ends with end_rows(): the
    // sheet's links and pictures may follow.
    void emit(TableRows& rows) const;

  private:
    struct Cell {
        static constexpr std::uint32_t kShared = 0xFFFFFFFF;
        std::uint32_t col;  // from 0
        // kShared: `at` is the index of a shared string; else the size of a value in text_
        std::uint32_t size;
        std::size_t at;
    };
    struct SheetRow {
        std::uint32_t num;  // the sheet's row number
        std::size_t first;  // its first entry in cells_
    };
    // A row as it is handed on.
    struct Fields {
        std::array<std::string_view, kDetectColumns> text;
        std::array<std::uint32_t, kDetectColumns> keys;
        std::vector<std::pair<std::uint32_t, std::string_view>> far;  // right of the kept ones
        void clear() {
            text.fill({});
            keys.fill(kNoKey);
            far.clear();
        }
    };

    bool enter_cell(std::uint32_t row, std::uint32_t col, std::string_view text);
    std::string_view value(const Cell& c) const;
    // Writes the values of entry `r` into `row`, later cells winning; with `merge`, only the
    // values that hold text.
    void fill(std::size_t r, Fields& row, bool merge) const;

    const SharedStrings& shared_;
    std::vector<SheetRow> rows_;
    std::vector<Cell> cells_;
    std::string text_;  // values other than shared strings
    bool in_order_ = true;
    std::uint32_t min_row_ = 0;
    std::uint32_t max_col_ = 0;
};

}  // namespace kestrova
