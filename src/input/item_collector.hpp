#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "common/download_item.hpp"
#include "input/table.hpp"

namespace kestrova {

using RowView = std::vector<std::string_view>;

struct Columns {
    std::size_t url = 0;
    std::size_t sku = 1;
};

// The URL and SKU columns, from the header keywords of the first row and the scores of the
// rows after it. `head` holds at most the first kHeadRows rows of the table.
Columns detect_columns(std::span<const RowView> head);

// True when a cell of the first row holds a URL or SKU keyword.
bool has_header(const RowView& first);

// Turns rows, given in table order, into download items: the first kHeadRows rows decide the
// columns and whether the first row is a header; then every row with an http(s) URL and a SKU
// in those columns (both trimmed, neither empty) gives an item. Rows are not held beyond the
// first few, so a reader can hand over a table of a million rows without keeping it.
class ItemCollector : public RecordSink {
  public:
    void record(const std::vector<std::string_view>& fields) override;
    void clear() override;
    std::vector<DownloadItem> finish();

  private:
    void decide();
    void take(const std::vector<std::string_view>& row);

    Rows head_;
    bool decided_ = false;
    Columns cols_;
    std::size_t need_ = 1;  // the larger of the two columns
    std::vector<DownloadItem> items_;
};

}  // namespace kestrova
