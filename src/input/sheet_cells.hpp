#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "input/table.hpp"
#include "input/xlsx_parts.hpp"

namespace kestrova {

// The text of a number: integral values below 2^53 without a fraction ("12345"), other
// values below 2^53 in their shortest round-trip form ("0.1", "1e-07"), larger ones in the
// shortest round-trip scientific form ("1.234567890123457e+19", "1e+20"). `buf` holds the
// text.
std::string_view number_text(double d, char (&buf)[64]);

// The cells of a sheet, held compactly: a shared string is kept as its index, other values in
// one block of text, so that reading a sheet makes no allocation per cell. Rows without any
// value are left out.
//
// Only the first row keeps cells beyond the first kDetectColumns columns: column detection and
// extraction never look further in the other rows, and a stray value far to the right must
// not multiply the table's size.
class SheetCells {
  public:
    // `shared` must outlive the cells.
    explicit SheetCells(const SharedStrings& shared) : shared_(shared) {}

    void reserve(std::size_t cells, std::size_t rows);
    // A value in row `row` (the sheet's row number) and column `col` (from 0).
    void add_text(std::uint32_t row, std::uint32_t col, std::string_view text);
    void add_shared(std::uint32_t row, std::uint32_t col, std::size_t index);

    // Hands the rows to `sink` in sheet order: the first row padded to the sheet's last used
    // column, the others to the columns that are ever looked at; where a row appears twice,
    // later cells win. The views stay valid while the cells and the shared strings live;
    // cells of one shared string share its key.
    void emit(RecordSink& sink) const;

  private:
    struct Cell {
        static constexpr std::uint32_t kShared = 0xFFFFFFFF;
        std::uint32_t col;   // from 0
        std::uint32_t size;  // kShared: `at` is the index of a shared string; else in text_
        std::size_t at;
    };
    struct SheetRow {
        std::uint32_t num;  // the sheet's row number
        std::size_t first;  // its first entry in cells_
    };
    // A row as it is handed on: each cell's text, and the shared string's index where it is one.
    struct Fields {
        std::vector<std::string_view> text;
        std::vector<std::uint32_t> keys;
        void assign(std::size_t n) {
            text.assign(n, std::string_view());
            keys.assign(n, kNoKey);
        }
    };

    bool enter_cell(std::uint32_t row, std::uint32_t col);
    std::string_view value(const Cell& c) const;
    // Writes the values of entry `r` into `row` (already sized), later cells winning; with
    // `merge`, only the values that hold text.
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
