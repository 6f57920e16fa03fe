#pragma once

#include <string>
#include <vector>

#include "download/outcome.hpp"

namespace kestrova {

// Replaces the file at `path` by the report of a run's `records` in one step (WholeFile, flushed
// to disk): a CSV in UTF-8 with a byte-order mark, so that Excel shows the Chinese as it is, with
// a header line and one line per record in table order:
// 行号,货号,图片来源,网址或图片,结果,文件,字节数,原因. Throws OsError.
void write_report(const std::string& path, const std::vector<OutcomeRecord>& records);

}  // namespace kestrova
