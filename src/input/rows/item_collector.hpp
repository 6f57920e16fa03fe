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
#include "input/rows/table_rows.hpp"
#include "input/table_read.hpp"

namespace kestrova {

// Turns a table's rows into download items: the first kHeadRows rows that enter decide the
// columns and whether the first row is a header; then every row with an http(s) URL and a SKU
// in those columns (both trimmed, neither empty) gives an item. Rows are not held beyond the
// first few, so a reader can hand over a table of a million rows without keeping it.
// Read for its links, a linked cell's URL is its link and its SKU its text.
//
// The columns the user named in `chosen` replace the detected ones; the header test still
// decides whether the first row is skipped. Rows that hold text but give no item are listed.
class ItemCollector : public TableRows, private RowConsumer {
  public:
    explicit ItemCollector(TableView view = TableView::Texts, ColumnOverride chosen = {})
        : TableRows(static_cast<RowConsumer&>(*this), view), chosen_(std::move(chosen)) {}

    // Ends the table and gives what it read.
    TableRead finish();

  private:
    void row(const TableRow& row) override;
    void restart() override;
    void expect_rows(std::size_t rows) override { items_.reserve(rows); }
    void table_end() override;
    void stable_texts(bool stable) override { stable_ = stable; }

    void decide();
    void take(const TableRow& row);
    void skip(const TableRow& row, std::string_view url);
    SharedText text(std::string_view cell, std::uint32_t key, std::uint32_t use);

    ColumnOverride chosen_;
    bool stable_ = false;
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
};

}  // namespace kestrova
