// The lines that tell the user which columns were used and which rows gave nothing.
#include "download/table_lines.hpp"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

std::string repeated(const std::string& text, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += text;
    return out;
}

TEST(TableLines, TheColumnsLineNamesLettersHeadersAndWhereImagesComeFrom) {
    struct Case {
        ColumnChoice columns;
        std::string line;
    };
    const Case cases[] = {
        {{.url = 4, .sku = 0, .header = true, .url_header = "主图链接", .sku_header = "商品ID"},
         "识别的列: 图片网址=E列「主图链接」, 货号=A列「商品ID」"},
        // No header row: its texts are items, not names.
        {{.url = 4, .sku = 0, .header = false, .url_header = "x", .sku_header = "y"},
         "识别的列: 图片网址=E列, 货号=A列"},
        // A header row whose cell over a column is empty.
        {{.url = 1, .sku = 9, .header = true, .url_header = "", .sku_header = "SKU"},
         "识别的列: 图片网址=B列, 货号=J列「SKU」"},
        {{.url = 1,
          .sku = 0,
          .header = true,
          .url_header = "商品链接",
          .sku_header = "货号",
          .source = ItemSource::Link},
         "识别的列: 图片网址=B列「商品链接」（超链接）, 货号=A列「货号」"},
        {{.url = 2,
          .sku = 0,
          .header = false,
          .url_header = "",
          .sku_header = "",
          .source = ItemSource::Picture},
         "识别的列: 图片网址=C列（工作簿中的图片）, 货号=A列"},
        // A paragraph in a header cell is cut after 30 characters, never inside one.
        {{.url = 0,
          .sku = 1,
          .header = true,
          .url_header = "a" + repeated("货", 30),
          .sku_header = repeated("号", 30)},
         "识别的列: 图片网址=A列「a" + repeated("货", 29) + "…」, 货号=B列「" + repeated("号", 30) +
             "」"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(columns_line(c.columns), c.line);
}

TEST(TableLines, TheSkippedLineListsTwentyRowsAtMost) {
    const auto rows = [](std::initializer_list<std::uint32_t> numbers) {
        std::vector<SkippedRow> out;
        for (std::uint32_t n : numbers)
            out.push_back({n, "", ""});
        return out;
    };
    EXPECT_EQ(skipped_line({}), std::nullopt);
    EXPECT_EQ(skipped_line(rows({7})), "跳过 1 行（没有图片网址或货号）: 第 7 行");
    EXPECT_EQ(skipped_line(rows({5, 17, 23})), "跳过 3 行（没有图片网址或货号）: 第 5, 17, 23 行");
    std::vector<SkippedRow> many;
    for (std::uint32_t n = 2; n <= 22; ++n)
        many.push_back({n, "", ""});
    EXPECT_EQ(
        skipped_line(many),
        "跳过 21 行（没有图片网址或货号）: 第 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, "
        "16, 17, 18, 19, 20, 21 等 行");
    many.pop_back();
    EXPECT_EQ(skipped_line(many)->find("等"), std::string::npos);
}

TEST(TableLines, ASkippedRowSaysWhatItLacks) {
    struct Case {
        SkippedRow row;
        std::string cause;
    };
    const Case cases[] = {
        {{3, "", "A1"}, "没有图片网址"},     {{4, "http://h/a.jpg", ""}, "没有货号"},
        {{5, "", ""}, "没有图片网址和货号"}, {{6, "见附件", "A1"}, "图片网址不是 http(s) 网址"},
        {{7, "见附件", ""}, "没有货号"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(skipped_cause(c.row), c.cause) << c.row.row;
}

}  // namespace
}  // namespace kestrova
