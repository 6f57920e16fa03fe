#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova {

// A cell link of a sheet: the cells it covers (rows and columns from 0, the last ones
// included) and the address of its URL moniker, as stored.
struct XlsLink {
    std::uint32_t first_row = 0, last_row = 0;
    std::uint32_t first_col = 0, last_col = 0;
    std::string url;
};

// The link of a HLINK record's body; none when it leads to no web address (a file, a place in
// the workbook) or the record is cut.
std::optional<XlsLink> read_hyperlink(std::string_view body);

}  // namespace kestrova
