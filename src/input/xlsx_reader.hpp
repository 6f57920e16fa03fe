#pragma once

#include <string>

#include "input/table.hpp"

namespace kestrova {

// Reads the active sheet of an Office Open XML workbook and hands its rows to `sink` (see
// SheetReader for the rows and the text forms of cells). The views handed over stay valid
// until sink.end() returns, and a repeated shared string is given as the same view each time.
//
// Throws std::exception with the cause's text.
void read_xlsx(const std::string& path, RecordSink& sink);

// read_xlsx collected into a row list.
Rows read_xlsx_rows(const std::string& path);

}  // namespace kestrova
