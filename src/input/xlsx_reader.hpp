#pragma once

#include <string>

#include "input/data_parser.hpp"

namespace kestrova {

// Reads the active sheet of an Office Open XML workbook into its row list: rows from the first
// to the last row holding a value, each from column A to the last column holding a value; rows
// without any value are left out. Formula cells give their stored result.
//
// Text forms of non-text cells: numbers in their shortest round-trip form, integral ones
// without a fraction ("12345"); dates as the stored serial number (a date is a number with a
// date style); truth values "TRUE"/"FALSE"; errors as stored ("#N/A"); ISO date cells
// (t="d") as stored.
//
// Only the first row keeps cells beyond the tenth column: column detection and extraction
// never look further in the other rows, and a stray value far to the right must not multiply
// the table's size.
//
// Throws std::exception with the cause's text (possibly empty, from the zip layer).
DataParser::Rows read_xlsx_rows(const std::string& path);

// DataParser::extract_data(read_xlsx_rows(path)), without holding the row list: a sheet of a
// hundred thousand rows would otherwise cost an allocation per cell.
std::vector<DownloadItem> read_xlsx_items(const std::string& path);

}  // namespace kestrova
