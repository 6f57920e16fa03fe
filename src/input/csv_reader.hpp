#pragma once

#include <string>

#include "input/csv_parser.hpp"
#include "input/table.hpp"

namespace kestrova {

// Reads a CSV file, trying UTF-8, GBK and GB2312 in turn with strict decoding, and hands the
// records of the attempt that decodes the whole file to `sink` (a failed attempt's records are
// withdrawn with sink.clear()). Throws ParseError: "CSV文件解析失败: {cause}" or
// "无法解析CSV文件编码".
void read_csv(const std::string& path, RecordSink& sink);

// read_csv collected into a row list.
Rows read_csv_rows(const std::string& path);

}  // namespace kestrova
