#pragma once

#include <string>

#include "input/rows/table_rows.hpp"

namespace kestrova {

// Reads the active sheet of an Office Open XML workbook and hands its rows to `sink` (see
// SheetReader for the text forms of cells); a repeated shared string is given with the same
// key each time.
//
// Throws std::exception with the cause's text.
void read_xlsx(const std::string& path, TableRows& sink);

}  // namespace kestrova
