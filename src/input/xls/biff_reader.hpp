#pragma once

#include <string_view>

#include "input/sheet/sheet_cells.hpp"
#include "input/xls/held_stream.hpp"
#include "input/xls/sheet_extras.hpp"

namespace kestrova {

// Reads the active sheet of a BIFF8 workbook stream (Excel 97-2003), the content of a binary
// workbook's "Workbook" stream as held in memory, into `cells` (built on `shared`), with the same
// text forms as the workbook package reader. Nothing read keeps a view into `stream`. Every length,
// count and offset is checked against the stream. The sheet's records go to `extras` as well, for
// its links and floating pictures. Throws std::runtime_error with the cause's text.
void read_biff8(const HeldStream& stream, SharedStrings& shared, SheetCells& cells,
                SheetExtras& extras);

}  // namespace kestrova
