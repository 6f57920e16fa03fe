#pragma once

#include <string>
#include <string_view>

#include "input/rows/table_rows.hpp"

namespace kestrova {

// Reads the active sheet (ExcelWorkbook/ActiveSheet, counted from 0; the first sheet without
// it) of a workbook in the XML spreadsheet format of Office 2003, which web back-ends write
// under a workbook name. Each Row's Cells give their Data text, numbers and truth values in
// the workbook reader's forms; ss:Index skips rows and cells, ss:MergeAcross takes columns.
// The text must be UTF-8. Throws std::exception with the cause.
void read_xml_spreadsheet(const std::string& path, TableRows& sink);

// read_xml_spreadsheet on the bytes of a file.
void read_xml_spreadsheet_bytes(std::string_view bytes, TableRows& sink);

}  // namespace kestrova
