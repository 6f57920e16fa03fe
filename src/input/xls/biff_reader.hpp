#pragma once

#include <string_view>

#include "input/sheet/sheet_cells.hpp"
#include "input/xls/held_stream.hpp"

namespace kestrova {

// Reads the active sheet of a BIFF8 workbook stream (Excel 97-2003), the content of a binary
// workbook's "Workbook" stream as held in memory, into `cells` (built on `shared`), with the same
// text forms as the workbook package reader. Nothing read keeps a view into `stream`. Every length,
// count and offset is checked against the stream. With `links_and_pictures`, the cells' links and
// the sheet's floating pictures too. Throws std::runtime_error with the cause's text.
void read_biff8(const HeldStream& stream, SharedStrings& shared, SheetCells& cells,
                bool links_and_pictures = false);

}  // namespace kestrova
