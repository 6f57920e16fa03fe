#pragma once

#include <string>
#include <string_view>

namespace kestrova {

// The address a cell's formula links to: the first argument of HYPERLINK or IMAGE (with or
// without the "_xlfn." that marks newer functions), when it is a string literal and an http(s)
// address (see link_target). Empty for every other formula: an address computed from other
// cells is not known without calculating the workbook.
std::string formula_link(std::string_view formula);

// The id of the cell picture a DISPIMG formula shows (with or without "_xlfn."), as its first
// argument names it; empty for every other formula.
std::string cell_picture_id(std::string_view formula);

}  // namespace kestrova
