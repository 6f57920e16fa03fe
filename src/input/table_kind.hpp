#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrova {

// What a file named as a workbook really holds, from its first bytes: web back-ends and old
// exports often give other content a workbook's name.
enum class TableKind {
    Zip,             // an Office Open XML package (or another ZIP)
    Compound,        // an OLE2 compound file: a binary workbook, or an encrypted package
    Html,            // a web page with a table
    XmlSpreadsheet,  // the XML spreadsheet format of Office 2003
    Text,            // no NUL byte: text for the CSV reader
    Other,
};

// How many bytes from the start decide.
inline constexpr std::size_t kSniffBytes = 4096;

TableKind table_kind(std::string_view start);

// Up to `n` bytes from the start of the file at `path`. Throws OsError as read_whole_file does.
std::string read_file_start(const std::string& path, std::size_t n);

}  // namespace kestrova
