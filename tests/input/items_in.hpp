#pragma once

#include <string>
#include <vector>

#include "input/data_parser.hpp"

namespace kestrova {

// What a table's items hold, without the rows they came from: for the tests of what is read;
// the row numbers have tests of their own.
inline std::vector<DownloadItem> without_rows(std::vector<DownloadItem> items) {
    for (DownloadItem& item : items)
        item.row = 0;
    return items;
}

inline std::vector<DownloadItem> items_in(const std::string& path) {
    return without_rows(DataParser::parse_file(path));
}

}  // namespace kestrova
