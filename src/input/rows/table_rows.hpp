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

// Where a table's rows come from; it decides which rows enter the row list, how long the
// cells' texts stay valid, and whether links and pictures can come.
enum class RowSource {
    // A workbook sheet: every row the sheet holds enters, even one whose only value is a blank
    // text. The texts stay valid until the table ends.
    Workbook,
    // A web page's table, an XML spreadsheet: a row enters when one of its cells holds more
    // than blanks. The texts are valid until the row ends.
    Markup,
    // A CSV or text table: as Markup, and it has no links or pictures.
    Text,
};

// A row of the list as it is kept: the cells of the columns that can hold a URL or SKU.
struct TableRow {
    std::array<std::string_view, kDetectColumns> cells{};
    // Per cell, kNoKey or the key of a text that cells with the same key share.
    std::array<std::uint32_t, kDetectColumns> keys{};
    // Per cell, the address it links to, or empty. The row list never fills these: the
    // collector sets them from the link events when the table's items come from links.
    std::array<std::string_view, kDetectColumns> links{};
    // The pictures of the kept cells, as (column, reference), in the order they were given;
    // as `links`, set by the collector only.
    std::vector<std::pair<std::size_t, std::string_view>> pictures;
    // Per cell, the pictures the reader left out, past the most one cell keeps; as `links`, set
    // by the collector only.
    std::array<std::uint32_t, kDetectColumns> ignored_pictures{};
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
    // The last row has been given; links and pictures may still come.
    virtual void rows_end() {}
    // The last row, link and picture have been given.
    virtual void table_end() {}
    // The texts of the rows given stay valid until table_end().
    virtual void stable_texts(bool /*stable*/) {}
    // No link or picture will come.
    virtual void no_links() {}
    // See TableRows::wants_links, link and picture.
    virtual bool wants_links() const { return false; }
    virtual void link(std::uint32_t /*row*/, std::size_t /*col*/, std::string_view /*url*/) {}
    virtual void picture(std::uint32_t /*row*/, std::size_t /*col*/, std::string_view /*ref*/) {}
    virtual void ignored_pictures(std::uint32_t /*row*/, std::size_t /*col*/, std::uint32_t /*n*/) {
    }
};

// The row list: readers hand each row cell by cell, and this alone decides which rows enter and
// what of them is kept. Nothing right of the first kDetectColumns columns ever becomes a URL or
// SKU, so nothing right of them is kept for any row: the first row's further cells are only
// tested for the header keywords as they pass, and a row's length is counted, not stored.
// Every row then costs at most kDetectColumns cells, however wide the file says it is.
//
// Links and pictures are events apart from the rows, the same for every format: a reader hands
// on each one it meets, before, between or after the rows (a workbook package keeps its cells'
// hyperlinks after the cells, and its pictures in parts of their own), naming its cell by the
// row's number as end_row() has it and the column from 0:
//   - link(row, col, url): the cell links to an http(s) address (make it one with link_target);
//   - picture(row, col, ref): the cell holds a picture of the file; `ref` is what the
//     workbook's pictures are read by (an item's url). A picture whose image cannot be found
//     is handed on with an empty reference: its item then fails alone;
//   - ignored_pictures(row, col, n): the cell holds `n` pictures more than the reader kept (a
//     reader may keep no more than kMaxCellPictures on one cell), counted for the run's log.
// The texts need stay valid only during the call. A cell may have several pictures (each is
// an item, in the order given); of several links, the last counts. A row that holds only links
// or pictures is still a row of the table. Nothing of this is needed once a row has given an
// item by a URL text, as those items win: wants_links() then turns false (after end_rows() at
// the latest), and a reader may leave unread the parts that hold only links and pictures.
class TableRows {
  public:
    explicit TableRows(RowConsumer& consumer) : consumer_(consumer) { reset_row(); }
    virtual ~TableRows() = default;
    TableRows(const TableRows&) = delete;
    TableRows& operator=(const TableRows&) = delete;

    // Before the first row.
    void begin(RowSource source);
    // A cell of the current row at column `col` (from 0); its text stays valid as the source
    // says. Cells come in any order; a later cell in the same column replaces an earlier one.
    void cell(std::size_t col, std::string_view text, std::uint32_t key = kNoKey);
    // Whether links and pictures may still give items (see above).
    bool wants_links() const { return consumer_.wants_links(); }
    void link(std::uint32_t row, std::size_t col, std::string_view url) {
        consumer_.link(row, col, url);
    }
    void picture(std::uint32_t row, std::size_t col, std::string_view ref) {
        consumer_.picture(row, col, ref);
    }
    void ignored_pictures(std::uint32_t row, std::size_t col, std::uint32_t n) {
        consumer_.ignored_pictures(row, col, n);
    }
    // The current row ends; it is `length` columns long as its format counts them. `number` is
    // its row number in the table (1 = the first row of the sheet or file); 0 counts it as the
    // row after the one before.
    void end_row(std::size_t length, std::uint32_t number = 0);
    // The reader starts again from the beginning.
    void clear();
    void expect_rows(std::size_t rows) { consumer_.expect_rows(rows); }
    // The last row has been given; links and pictures may still come. Then wants_links() tells
    // whether they can give items.
    void end_rows() { consumer_.rows_end(); }
    // The last row, link and picture have been given.
    void end();

  private:
    void reset_row();

    RowConsumer& consumer_;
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
