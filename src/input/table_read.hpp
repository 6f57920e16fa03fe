#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/download_item.hpp"

namespace kestrova {

// The columns a table's items were taken from, as the front ends tell the user.
struct ColumnChoice {
    std::size_t url = 0, sku = 0;         // zero-based columns (A = 0)
    bool header = false;                  // the first row is a header (skipped)
    std::string url_header, sku_header;   // the first row's texts of those columns when header
    ItemSource source = ItemSource::Url;  // URL texts, links, or workbook pictures
};

// A row that holds text but gives no item (the header row is never one).
struct SkippedRow {
    std::uint32_t row = 0;  // 1 = the first row of the sheet or file
    // The URL column's trimmed text ("" when none); when the table's items come from links
    // and pictures, the address the cell links to or the picture's reference, if it has one.
    std::string url;
    std::string sku;  // the SKU column's trimmed text ("" when none)
};

// The columns the user named (the texts as typed; none = detect). A name is matched exactly,
// after trimming, against the first row's first ten cells, then read as a letter A-J (either
// case) or a number 1-10.
struct ColumnOverride {
    std::optional<std::string> url, sku;
};

// A name of ColumnOverride that names no column of the table. what() is the message for the
// user, listing the first row's cells with their letters:
// "找不到列「颜色」。第一行的单元格: A「商品ID」, B「货号」, C「商品名称」".
class ColumnChoiceError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// What reading a table gives.
struct TableRead {
    std::vector<DownloadItem> items;  // table order
    ColumnChoice columns;
    std::vector<SkippedRow> skipped;   // table order
    std::size_t ignored_pictures = 0;  // pictures past the kMaxCellPictures kept on one cell
};

// A cell holding more pictures than this gives items for the first ones only.
inline constexpr std::size_t kMaxCellPictures = 16;

}  // namespace kestrova
