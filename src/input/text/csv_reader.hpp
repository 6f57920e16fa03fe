#pragma once

#include <string>

#include "input/rows/table_rows.hpp"
#include "input/text/csv_parser.hpp"

namespace kestrova {

// Reads a CSV file, trying UTF-8, GBK and GB2312 in turn with strict decoding, and hands the
// records of the attempt that decodes the whole file to `sink` (a failed attempt's records are
// withdrawn with sink.clear()). A file that starts with a UTF-16 byte-order mark is UTF-16
// text, tab-separated when its first record says so (see detect_delimiter). Throws
// ParseError: "CSV文件解析失败: {cause}" or "无法解析CSV文件编码".
void read_csv(const std::string& path, TableRows& sink);

// The text is in none of the encodings tried.
struct UnknownEncoding {};

// read_csv's reading without its error texts, and with the delimiter chosen by the first
// record in every encoding when `tab_rule` is set (always for UTF-16). Throws UnknownEncoding,
// or std::exception with the cause.
void read_text_table(const std::string& path, TableRows& sink, bool tab_rule);

}  // namespace kestrova
