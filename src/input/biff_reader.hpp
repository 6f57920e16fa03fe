#pragma once

#include <string_view>

#include "input/table.hpp"

namespace kestrova {

// Reads the active sheet of a BIFF8 workbook stream (Excel 97-2003), the content of a binary
// workbook's "Workbook" stream, and hands its rows to `sink` with the same row and column
// rules and text forms as the workbook package reader. Every length, count and offset is
// checked against the stream. Throws std::runtime_error with the cause's text.
void read_biff8(std::string_view stream, RecordSink& sink);

}  // namespace kestrova
