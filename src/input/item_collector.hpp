#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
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
    enum class Views {
        // Valid only during record(): the first rows are copied until the columns are known.
        Transient,
        // Valid until end().
        Stable,
    };

    explicit ItemCollector(Views views = Views::Transient) : views_(views) {}

    void record(const std::vector<std::string_view>& fields) override;
    // Items share the text of keyed fields: one copy per key, however many rows repeat it.
    void record_keyed(const std::vector<std::string_view>& fields,
                      const std::vector<std::uint32_t>& keys) override;
    void clear() override;
    void expect_rows(std::size_t rows) override { items_.reserve(rows); }
    void end() override;
    std::vector<DownloadItem> finish();

  private:
    struct Head {
        RowView fields;
        std::vector<std::uint32_t> keys;
    };

    void decide();
    void take(const RowView& row, const std::vector<std::uint32_t>* keys);
    SharedText text(std::string_view cell, std::uint32_t key, std::uint32_t use);

    Views views_;
    std::vector<Head> head_;
    std::deque<std::string> copies_;  // the head's cells for transient views
    bool decided_ = false;
    Columns cols_;
    std::size_t need_ = 1;  // the larger of the two columns
    // Per key, where it was first used: 0 for not yet, else 1 + item index * 2 + (1 for the
    // SKU). A key's text is copied into its first item; when the key comes again, that copy
    // becomes shared, and later items share it.
    std::vector<std::uint32_t> first_use_;
    std::vector<DownloadItem> items_;
};

}  // namespace kestrova
