#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "input/table.hpp"

namespace kestrova {

// Where a table's rows come from; it decides which rows enter the row list and how long the
// cells' texts stay valid.
enum class RowSource {
    // A workbook sheet: every row the sheet holds enters, even one whose only value is a blank
    // text. The texts stay valid until the table ends.
    Workbook,
    // A CSV or text table, a web page's table, an XML spreadsheet: a row enters when one of its
    // cells holds more than blanks. The texts are valid until the row ends.
    Text,
};

// Which of a table's contents the readers give.
enum class TableView {
    // The cells' texts.
    Texts,
    // The cells' texts and, where a cell links to an http(s) address, that address, and the
    // pictures that the cells hold. A table is read this way only when its texts give no item.
    Links,
};

// A row of the list as it is kept: the cells of the columns that can hold a URL or SKU.
struct TableRow {
    std::array<std::string_view, kDetectColumns> cells{};
    // Per cell, kNoKey or the key of a text that cells with the same key share.
    std::array<std::uint32_t, kDetectColumns> keys{};
    // Per cell, the address it links to, or empty; only when the table is read for its links.
    std::array<std::string_view, kDetectColumns> links{};
    // The pictures of the kept cells, as (column, package part of the image), in the order
    // the cells hold them.
    std::vector<std::pair<std::size_t, std::string_view>> pictures;
    // The row's length, counted up to kDetectColumns: the cells from `width` on are not in it.
    std::size_t width = 0;
    // The table's own number of the row: 1 = the first row of the sheet or file.
    std::uint32_t number = 0;
    // The first row only: a cell right of the kept columns holds a header keyword.
    bool far_header = false;
};

// Receives the rows that enter the list, in order.
class RowConsumer {
  public:
    virtual ~RowConsumer() = default;
    virtual void row(const TableRow& row) = 0;
    // The reader starts again from the beginning (another encoding): forget every row so far.
    virtual void restart() = 0;
    // About how many rows are coming, before the first.
    virtual void expect_rows(std::size_t /*rows*/) {}
    // The last row has been given.
    virtual void table_end() {}
    // The texts of the rows given stay valid until table_end().
    virtual void stable_texts(bool /*stable*/) {}
};

// The row list: readers hand each row cell by cell, and this alone decides which rows enter and
// what of them is kept. Nothing right of the first kDetectColumns columns ever becomes a URL or
// SKU, so nothing right of them is kept for any row: the first row's further cells are only
// tested for the header keywords as they pass, and a row's length is counted, not stored.
// Every row then costs at most kDetectColumns cells, however wide the file says it is.
class TableRows {
  public:
    explicit TableRows(RowConsumer& consumer, TableView view = TableView::Texts)
        : consumer_(consumer), view_(view) {
        reset_row();
    }
    virtual ~TableRows() = default;
    TableRows(const TableRows&) = delete;
    TableRows& operator=(const TableRows&) = delete;

    // Before the first row.
    void begin(RowSource source);
    // A cell of the current row at column `col` (from 0); its text stays valid as the source
    // says. Cells come in any order; a later cell in the same column replaces an earlier one.
    void cell(std::size_t col, std::string_view text, std::uint32_t key = kNoKey);
    // Whether the readers are to give the cells' links.
    bool wants_links() const { return view_ == TableView::Links; }
    // The http(s) address that the cell at `col` of the current row links to; valid as the
    // cell's text is. A linked cell is a value even when its text is blank.
    void link(std::size_t col, std::string_view url);
    // A picture the cell at `col` of the current row holds: the package part of its image,
    // valid as the cell's text is. A cell holding a picture is a value.
    void picture(std::size_t col, std::string_view part);
    // The current row ends; it is `length` columns long as its format counts them. `number` is
    // its row number in the table (1 = the first row of the sheet or file); 0 counts it as the
    // row after the one before.
    void end_row(std::size_t length, std::uint32_t number = 0);
    // The reader starts again from the beginning.
    void clear();
    void expect_rows(std::size_t rows) { consumer_.expect_rows(rows); }
    // The last row has been given.
    void end();

  private:
    void reset_row();

    RowConsumer& consumer_;
    TableView view_;
    RowSource source_ = RowSource::Text;
    TableRow row_;
    bool has_text_ = false;
    bool first_ = true;         // no row has entered yet
    std::uint32_t number_ = 0;  // the last row's number
};

// Collects the rows that enter as a row list of their kept cells (each row as long as its
// counted width); for tests and tools that look at the rows themselves.
class RowsSink : public TableRows, private RowConsumer {
  public:
    RowsSink() : TableRows(static_cast<RowConsumer&>(*this)) {}

    Rows rows;
    // The first row holds a header keyword right of its kept cells.
    bool far_header = false;

  private:
    void row(const TableRow& row) override {
        if (rows.empty())
            far_header = row.far_header;
        rows.emplace_back(row.cells.begin(), row.cells.begin() + static_cast<long>(row.width));
    }
    void restart() override {
        rows.clear();
        far_header = false;
    }
};

}  // namespace kestrova
