#include "download/table_lines.hpp"

#include <string_view>

#include "input/columns/column_name.hpp"

namespace kestrova {

namespace {

// A header cell can hold a whole paragraph; the line shows enough to recognise it.
constexpr std::size_t kMaxHeaderChars = 30;
constexpr std::size_t kMaxRowNumbers = 20;

std::string shortened(std::string_view text) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Count code points by their first bytes; cut only before one.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && chars++ == kMaxHeaderChars)
            return std::string(text.substr(0, i)) + "…";
    }
    return std::string(text);
}

std::string column_text(std::size_t column, bool header, std::string_view header_text) {
    // A CSV file's byte-order mark stays in its first cell; it is invisible, and shown as such.
    if (header_text.starts_with("\xEF\xBB\xBF"))
        header_text.remove_prefix(3);
    std::string text = column_letter(column) + "列";
    if (header && !header_text.empty())
        text += "「" + shortened(header_text) + "」";
    return text;
}

}  // namespace

std::string skipped_cause(const SkippedRow& row) {
    if (row.url.empty())
        return row.sku.empty() ? "没有图片网址和货号" : "没有图片网址";
    if (row.sku.empty())
        return "没有货号";
    return "图片网址不是 http(s) 网址";
}

std::string columns_line(const ColumnChoice& columns) {
    std::string line =
        "识别的列: 图片网址=" + column_text(columns.url, columns.header, columns.url_header);
    if (columns.source == ItemSource::Link)
        line += "（超链接）";
    else if (columns.source == ItemSource::Picture)
        line += "（工作簿中的图片）";
    return line + ", 货号=" + column_text(columns.sku, columns.header, columns.sku_header);
}

std::optional<std::string> skipped_line(const std::vector<SkippedRow>& skipped) {
    if (skipped.empty())
        return std::nullopt;
    std::string line = "跳过 " + std::to_string(skipped.size()) + " 行（没有图片网址或货号）: 第 ";
    for (std::size_t i = 0; i < skipped.size() && i < kMaxRowNumbers; ++i) {
        if (i > 0)
            line += ", ";
        line += std::to_string(skipped[i].row);
    }
    if (skipped.size() > kMaxRowNumbers)
        line += " 等";
    return line + " 行";
}

}  // namespace kestrova
