#pragma once

#include <string>

#include "input/data_parser.hpp"

namespace kestrova {

// Reads a CSV file into its row list, trying UTF-8, GBK and GB2312 in turn with strict
// decoding. Each record's fields are trimmed; records without a non-empty field are left out.
// Throws ParseError: "CSV文件解析失败: {cause}" or "无法解析CSV文件编码".
DataParser::Rows read_csv_rows(const std::string& path);

}  // namespace kestrova
