#pragma once

#include <string>

#include "input/rows/table_rows.hpp"

namespace kestrova {

// Reads the active sheet of a binary workbook (an OLE2 compound file) and hands its rows to
// `sink`. Throws std::exception with the cause's text.
void read_xls(const std::string& path, TableRows& sink);

}  // namespace kestrova
