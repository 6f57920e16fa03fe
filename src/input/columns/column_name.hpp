#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "input/columns/columns.hpp"

namespace kestrova {

// The letter of a column as spreadsheet programs show it (0 = "A", 26 = "AA").
std::string column_letter(std::size_t col);

// The column (from 0) that the user's `name` names, in a table `width` columns wide whose first
// row is `first`: the first of the first kDetectColumns cells whose trimmed text is the trimmed
// name, else the name read as a letter A-J (either case) or a number 1-10. Throws
// ColumnChoiceError, listing the first row's cells with their letters, when it names no column
// of the table.
std::size_t named_column(std::string_view name, const RowView& first, std::size_t width);

}  // namespace kestrova
