// Column detection, header detection and extraction on arbitrary row lists.
// Input: rows separated by 0x1E, cells by 0x1F.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/text.hpp"
#include "fuzz_support.hpp"
#include "input/data_parser.hpp"
#include "item_checks.hpp"

using namespace kestrova;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    DataParser::Rows rows;
    if (size > 0) {
        for (std::string_view line : fuzz::split(fuzz::as_text(data, size), "\x1e")) {
            DataParser::Row row;
            for (std::string_view cell : fuzz::split(line, "\x1f"))
                row.emplace_back(cell);
            rows.push_back(std::move(row));
        }
    }
    fuzz::check_columns(rows);
    const auto items = DataParser::extract_data(rows);
    fuzz::check_items(rows, items);
    // Each item comes from its own row: the URL and SKU cells of the detected columns.
    const auto [url_col, sku_col] = DataParser::detect_columns(rows);
    std::size_t r = DataParser::has_header(rows) ? 1 : 0;
    for (const DownloadItem& item : items) {
        while (r < rows.size() && !(rows[r].size() > std::max(url_col, sku_col) &&
                                    trim(rows[r][url_col]) == item.url.str() &&
                                    trim(rows[r][sku_col]) == item.sku.str()))
            ++r;
        FUZZ_CHECK(r < rows.size());
        ++r;
    }
    return 0;
}
