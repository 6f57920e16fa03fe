#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/download_item.hpp"
#include "input/columns/columns.hpp"
#include "input/rows/held_rows.hpp"
#include "input/rows/table_rows.hpp"
#include "input/table_read.hpp"

namespace kestrova {

// Turns a table's rows into download items, in one read.
//
// By the texts: the first kHeadRows rows that enter decide the columns and whether the first
// row is a header; then every row with an http(s) URL and a SKU in those columns (both trimmed,
// neither empty) gives an item. Rows are not held beyond the first few once a row has given
// such an item, so a reader can hand over a table of a million rows without keeping it.
//
// By links and pictures, when no row gives an item by its texts: the link and picture events
// (see TableRows) are kept beside the rows until the table ends; the rows are then taken again
// with them, the columns decided afresh (a linked cell scores as its address, a picture as
// kPicturePoints), and a row gives an item for each picture of its URL cell (at most
// kMaxCellPictures), else for the cell's link, else for an address in its text. When the links
// sit in the column whose header holds an SKU keyword, that column's texts are the SKUs.
//
// A reader hands the events by TableRows::link and TableRows::picture (see there), before,
// between or after the rows; one that finds them in parts of their own ends the rows with
// end_rows() and then looks for them only while wants_links() holds. A binary workbook, say:
// cells.emit(sink) (which ends the rows), then, when sink.wants_links(), each cell's link as
// sink.link(row, col, url) and each picture as sink.picture(row, col, ref), then sink.end().
//
// The columns the user named in `chosen` replace the detected ones; the header test still
// decides whether the first row is skipped. Rows that hold text but give no item are listed.
class ItemCollector : public TableRows, private RowConsumer {
  public:
    explicit ItemCollector(ColumnOverride chosen = {})
        : TableRows(static_cast<RowConsumer&>(*this)), chosen_(std::move(chosen)) {}

    // Ends the table and gives what it read.
    TableRead finish();

  private:
    void row(const TableRow& row) override;
    void restart() override;
    void expect_rows(std::size_t rows) override;
    void rows_end() override;
    void table_end() override;
    void stable_texts(bool stable) override { stable_ = workbook_ = stable; }
    void no_links() override { stop_holding(); }
    bool wants_links() const override { return holding_; }
    void link(std::uint32_t row, std::size_t col, std::string_view url) override;
    void picture(std::uint32_t row, std::size_t col, std::string_view ref) override;
    void ignored_pictures(std::uint32_t row, std::size_t col, std::uint32_t n) override;

    // A row of the current pass.
    void pass(const TableRow& row);
    void decide();
    void take(const TableRow& row);
    void skip(const TableRow& row, std::string_view url);
    void stop_holding();
    // The pass over the held rows with their links and pictures.
    void take_links();
    SharedText text(std::string_view cell, std::uint32_t key, std::uint32_t use);

    ColumnOverride chosen_;
    bool stable_ = false;
    bool workbook_ = false;  // every row of the sheet is as wide as the sheet

    // The current pass.
    bool by_links_ = false;
    std::vector<TableRow> head_;
    std::deque<std::string> copies_;  // the head's texts when they are not stable
    bool decided_ = false;
    Columns cols_;
    std::size_t need_ = 1;  // the larger of the two columns
    // Per key, where it was first used: 0 for not yet, else 1 + item index * 2 + (1 for the
    // SKU). A key's text is copied into its first item; when the key comes again, that copy
    // becomes shared, and later items share it.
    std::vector<std::uint32_t> first_use_;
    std::vector<DownloadItem> items_;
    TableRead read_;  // all but the items

    // Until a row gives an item by its texts: the rows and the link and picture events.
    bool holding_ = true;
    HeldRows held_;
    struct Event {
        std::uint32_t row;
        std::uint32_t col;
        bool picture;
        std::string text;
        std::uint32_t ignored = 0;  // pictures the reader left out (neither link nor picture)
    };
    std::vector<Event> events_;
};

}  // namespace kestrova
