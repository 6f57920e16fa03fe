#pragma once

#include <optional>
#include <string>
#include <vector>

#include "input/table_read.hpp"

namespace kestrova {

// The log line that says which columns a run takes its items from, once the table is read:
// "识别的列: 图片网址=E列「主图链接」, 货号=A列「商品ID」" (the first row's texts when it is a
// header), and for links or pictures "图片网址=B列（超链接）" / "（工作簿中的图片）". A user who
// expected other columns learns it before the first file is named.
std::string columns_line(const ColumnChoice& columns);

// The log line for the rows that hold text but give no item, none when there are none:
// "跳过 3 行（没有图片网址或货号）: 第 5, 17, 23 行", the first 20 row numbers and then "等".
std::optional<std::string> skipped_line(const std::vector<SkippedRow>& skipped);

// What a skipped row lacks, for its line in the report: "没有货号", "没有图片网址",
// "没有图片网址和货号", or "图片网址不是 http(s) 网址" for a text that is no address.
std::string skipped_cause(const SkippedRow& row);

}  // namespace kestrova
