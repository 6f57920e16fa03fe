#pragma once

#include <string>
#include <string_view>

#include "input/rows/table_rows.hpp"

namespace kestrova {

// Reads the first table of a web page that has rows, as web back-ends export under a workbook
// name. The encoding comes from a byte-order mark, else the page's meta charset, else the first
// of UTF-8, GBK and GB2312 that decodes the whole page strictly. Each <tr> of that table (not of
// a table nested in it) is a row; its <td>/<th> cells are their text with inner blanks collapsed,
// trimmed; colspan=n gives n columns, the text in the first. Throws std::exception with the
// cause.
void read_html_table(const std::string& path, TableRows& sink);

// read_html_table on the bytes of a page.
void read_html_table_bytes(std::string_view page, TableRows& sink);

}  // namespace kestrova
