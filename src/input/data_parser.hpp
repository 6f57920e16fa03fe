#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "common/download_item.hpp"
#include "input/table.hpp"
#include "input/table_read.hpp"

namespace kestrova {

// Turns the user's table file into the ordered list of download items. Stateless.
class DataParser {
  public:
    using Row = kestrova::Row;
    using Rows = kestrova::Rows;

    DataParser() = delete;

    // For ".xlsx"/".xls" (in any case) the reader that the content asks for: workbook package,
    // binary workbook or text; CSV for every other name. Throws ParseError for a table that
    // cannot be read, ColumnChoiceError for a column in `columns` that the table does not have.
    static TableRead read_table(const std::string& path, const ColumnOverride& columns = {});
    // read_table(path).items
    static std::vector<DownloadItem> parse_file(const std::string& path);
    static std::vector<DownloadItem> _parse_excel(const std::string& path);
    static std::vector<DownloadItem> _parse_csv(const std::string& path);
    static TableRead read_excel(const std::string& path, const ColumnOverride& columns);
    static TableRead read_csv_table(const std::string& path, const ColumnOverride& columns);

    static std::vector<DownloadItem> extract_data(const Rows& data);
    // (url_col, sku_col)
    static std::pair<std::size_t, std::size_t> detect_columns(const Rows& data);
    static bool has_header(const Rows& data);
};

}  // namespace kestrova
