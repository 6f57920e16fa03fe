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
// one that holds a header keyword, in a row that may turn out to be the first. A stray value far
// to the right then costs no more than a near one.
class SheetCells {
  public:
    // `shared` must outlive the cells.
    explicit SheetCells(const SharedStrings& shared) : shared_(shared) {}

    void reserve(std::size_t cells, std::size_t rows);
    // A value in row `row` (the sheet's row number) and column `col` (from 0).
    void add_text(std::uint32_t row, std::uint32_t col, std::string_view text);
    void add_shared(std::uint32_t row, std::uint32_t col, std::size_t index);
    // The http(s) address the cell links to; it may come after the sheet's values.
    void add_link(std::uint32_t row, std::uint32_t col, std::string_view url);
    // A picture the cell holds: the package part of its image. A cell may hold several, in
    // the order given; they may come after the sheet's values.
    void add_picture(std::uint32_t row, std::uint32_t col, std::string_view part);
    // The cell holds `n` pictures more than the reader kept.
    void add_ignored_pictures(std::uint32_t row, std::uint32_t col, std::uint32_t n);

    // Hands the rows to `rows` in sheet order, each as wide as the sheet; where a row appears
    // twice, later cells win where they hold text. The texts stay valid while the cells and the
    // shared strings live; cells of one shared string share its key.
    void emit(TableRows& rows) const;

  private:
    struct Cell {
        static constexpr std::uint32_t kShared = 0xFFFFFFFF;
        static constexpr std::uint32_t kLink = 0xFFFFFFFE;
        static constexpr std::uint32_t kPicture = 0xFFFFFFFD;
        static constexpr std::uint32_t kIgnored = 0xFFFFFFFC;
        std::uint32_t col;  // from 0
        // kShared: `at` is the index of a shared string; kLink, kPicture: `at` is the index of
        // the address the cell links to or of its picture's part in extras_; kIgnored: `at` is
        // the number of pictures left out; else the size of a value in text_
        std::uint32_t size;
        std::size_t at;
    };
    struct SheetRow {
        std::uint32_t num;  // the sheet's row number
        bool far = false;   // holds a cell right of the kept columns
        std::size_t first;  // its first entry in cells_
    };
    // A row as it is handed on.
    struct Fields {
        std::array<std::string_view, kDetectColumns> text;
        std::array<std::uint32_t, kDetectColumns> keys;
        std::array<std::string_view, kDetectColumns> links;
        std::vector<std::pair<std::size_t, std::string_view>> pictures;  // (column, part)
        std::array<std::uint32_t, kDetectColumns> ignored;
        std::uint32_t far_col = 0;
        std::string_view far;
        void clear() {
            text.fill({});
            keys.fill(kNoKey);
            links.fill({});
            pictures.clear();
            ignored.fill(0);
            far = {};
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
    std::string text_;                 // values other than shared strings
    std::vector<std::string> extras_;  // links and pictures' parts
    bool in_order_ = true;
    std::uint32_t min_row_ = 0;
    std::uint32_t max_col_ = 0;
};

}  // namespace kestrova
