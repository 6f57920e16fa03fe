#pragma once

// Properties every extracted item list must have, whatever table it came from.

#include <vector>

#include "common/download_item.hpp"
#include "common/text.hpp"
#include "fuzz_support.hpp"
#include "input/data_parser.hpp"

namespace fuzz {

inline void check_items(const kestrova::DataParser::Rows& rows,
                        const std::vector<kestrova::DownloadItem>& items) {
    using kestrova::DataParser;
    const std::size_t body_rows =
        rows.size() - (DataParser::has_header(rows) && !rows.empty() ? 1 : 0);
    FUZZ_CHECK(items.size() <= body_rows);
    for (const kestrova::DownloadItem& item : items) {
        FUZZ_CHECK(kestrova::trim(item.url.str()) == item.url.str());
        FUZZ_CHECK(kestrova::starts_with_http_scheme(item.url.str()));
        FUZZ_CHECK(!item.sku.str().empty());
        FUZZ_CHECK(kestrova::trim(item.sku.str()) == item.sku.str());
    }
}

inline void check_columns(const kestrova::DataParser::Rows& rows) {
    const auto [url_col, sku_col] = kestrova::DataParser::detect_columns(rows);
    FUZZ_CHECK(url_col < kestrova::kDetectColumns);
    FUZZ_CHECK(sku_col < kestrova::kDetectColumns || sku_col == 1);
    if (!rows.empty()) {
        const std::size_t width = rows.front().size();
        FUZZ_CHECK(url_col == 0 || url_col < width);
        FUZZ_CHECK(sku_col == 1 || sku_col < width);
    }
}

}  // namespace fuzz
