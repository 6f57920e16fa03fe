#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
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

// Receives the rows of a table in order, as a reader produces them.
class RecordSink {
  public:
    virtual ~RecordSink() = default;
    // One row. The views are valid only during the call unless the reader says otherwise.
    virtual void record(const std::vector<std::string_view>& fields) = 0;
    // The same, from a reader that gives one text to many cells (a workbook's shared strings):
    // fields with the same key other than kNoKey hold the same text.
    virtual void record_keyed(const std::vector<std::string_view>& fields,
                              const std::vector<std::uint32_t>& /*keys*/) {
        record(fields);
    }
    // The reader starts again from the beginning (another encoding): forget every row so far.
    virtual void clear() = 0;
    // About how many rows are coming (an estimate), told before the first, so that room for what
    // they give can be set aside once instead of being copied as it grows.
    virtual void expect_rows(std::size_t /*rows*/) {}
    // The last row has been given; the views of a reader that keeps them are still valid.
    virtual void end() {}
};

// Collects the rows as a row list.
class RowsSink : public RecordSink {
  public:
    void record(const std::vector<std::string_view>& fields) override {
        rows.emplace_back(fields.begin(), fields.end());
    }
    void clear() override { rows.clear(); }

    Rows rows;
};

}  // namespace kestrova
