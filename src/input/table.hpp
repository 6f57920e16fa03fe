#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrova {

// One row of a table as its reader gives it: cell texts from the first column on.
using Row = std::vector<std::string>;
using Rows = std::vector<Row>;

// A table that cannot be read; what() is the text shown to the user
// ("CSV文件解析失败: ...", "Excel文件解析失败: ...", "无法解析CSV文件编码").
class ParseError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Column detection looks at the first row and the five after it, and at the first ten
// columns only; nothing further to the right is ever a URL or SKU column.
inline constexpr std::size_t kHeadRows = 6;
inline constexpr std::size_t kDetectColumns = 10;

inline constexpr std::uint32_t kNoKey = 0xFFFFFFFF;

// The largest sheet the workbook formats allow (both formats' newest versions): a row or column
// number beyond is damage.
inline constexpr std::uint32_t kMaxSheetRows = 1048576;
inline constexpr std::uint32_t kMaxSheetColumns = 16384;

}  // namespace kestrova
