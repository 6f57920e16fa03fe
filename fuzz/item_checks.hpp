#pragma once

// Properties every extracted item list must have, whatever table it came from.

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/download_item.hpp"
#include "common/text.hpp"
#include "fuzz_support.hpp"
#include "input/data_parser.hpp"
#include "input/rows/table_rows.hpp"

namespace fuzz {

// The items without the table rows they came from: items taken from a row list count its rows,
// not the table's.
inline std::vector<kestrova::DownloadItem> without_rows(std::vector<kestrova::DownloadItem> items) {
    for (kestrova::DownloadItem& item : items)
        item.row = 0;
    return items;
}

inline void check_items(const kestrova::DataParser::Rows& rows,
                        const std::vector<kestrova::DownloadItem>& items) {
    using kestrova::DataParser;
    const std::size_t body_rows =
        rows.size() - (DataParser::has_header(rows) && !rows.empty() ? 1 : 0);
    // Links and pictures, read only where the texts give no item, may stand in rows that hold
    // no text, and a cell may hold several pictures.
    if (items.empty() || items.front().source == kestrova::ItemSource::Url)
        FUZZ_CHECK(items.size() <= body_rows);
    for (const kestrova::DownloadItem& item : items) {
        // A picture's source is a part of the workbook, empty when its reference is broken.
        if (item.source != kestrova::ItemSource::Picture) {
            FUZZ_CHECK(kestrova::trim(item.url.str()) == item.url.str());
            FUZZ_CHECK(kestrova::starts_with_http_scheme(item.url.str()));
        }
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

// A reader of a file's bytes into a row list: the bytes are read or refused with a cause; the
// rows it gives are at most as wide as the columns ever looked at (their cells trimmed when
// `trimmed`), have sound columns, and the same bytes read twice give the same rows (no state
// kept between reads). The rows, or nothing when the bytes are refused.
template <typename Read>
std::optional<kestrova::Rows> check_reader(Read read, std::string_view bytes, bool trimmed) {
    const auto attempt = [&](kestrova::RowsSink& sink) {
        try {
            read(bytes, sink);
            return true;
        } catch (const std::exception& e) {
            FUZZ_CHECK(std::string_view(e.what()).size() > 0);
            return false;
        }
    };
    kestrova::RowsSink first;
    if (!attempt(first))
        return std::nullopt;
    for (const kestrova::Row& row : first.rows) {
        FUZZ_CHECK(!row.empty() && row.size() <= kestrova::kDetectColumns);
        for (const std::string& cell : row)
            FUZZ_CHECK(!trimmed || kestrova::trim(cell) == cell);
    }
    kestrova::RowsSink again;
    FUZZ_CHECK(attempt(again));
    FUZZ_CHECK(again.rows == first.rows);
    check_columns(first.rows);
    return std::move(first.rows);
}

}  // namespace fuzz
