#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "input/html_table_reader.hpp"
#include "support/temp_dir.hpp"

using namespace kestrova;
using namespace kestrova::test;

namespace {

Rows rows_of(const std::string& page) {
    RowsSink sink;
    read_html_table_bytes(page, sink);
    return sink.rows;
}

// "货号" in GBK.
const std::string kGbkSku = "\xBB\xF5\xBA\xC5";
// "<table><tr><td>货号" in UTF-16LE with its byte-order mark.
const char kUtf16[] = "\xFF\xFE<\0t\0a\0b\0l\0e\0>\0<\0t\0r\0>\0<\0t\0d\0>\0'\x8D\xF7S";

}  // namespace

TEST(HtmlTableReader, GbkExportWithHeaderSpanAndBlankRows) {
    RowsSink sink;
    read_html_table(data_path("input/fixtures/html_export_gbk.xls"), sink);
    const Rows expected = {
        {"商品图片导出 2024", "", ""},
        {"图片地址", "商品编码", "名称"},
        {"https://img.example.com/商品/1.jpg", "货号-001", "红色 连衣裙"},
        {"https://img.example.com/商品/2.png", "货号-002", "蓝色 衬衫"},
        {"https://img.example.com/3.jpg", "货号-003", "内嵌"},
    };
    EXPECT_EQ(sink.rows, expected);
}

TEST(HtmlTableReader, Encodings) {
    const std::string table = "<table><tr><td>货号</td></tr></table>";
    const std::string gbk_table = "<table><tr><td>" + kGbkSku + "</td></tr></table>";
    struct Case {
        const char* name;
        std::string page;
    };
    const std::vector<Case> cases = {
        {"undeclared GBK is not read as Latin-1", gbk_table},
        {"undeclared UTF-8", table},
        {"meta charset gbk", "<meta charset=\"GBK\">" + gbk_table},
        {"UTF-8 mark wins over a meta charset",
         "\xEF\xBB\xBF<meta http-equiv=Content-Type content='text/html; charset=gb2312'>" + table},
        {"declared UTF-8 that is GBK falls back to the trial", "<meta charset=utf-8>" + gbk_table},
        {"declared charset unknown to iconv", "<meta charset=nonesuch>" + table},
        {"UTF-16LE with its mark", std::string(kUtf16, sizeof kUtf16 - 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rows rows;
        EXPECT_NO_THROW(rows = rows_of(c.page));
        EXPECT_EQ(rows, (Rows{{"货号"}}));
    }
}

TEST(HtmlTableReader, RowsAndCells) {
    struct Case {
        const char* name;
        std::string page;
        Rows rows;
    };
    const std::vector<Case> cases = {
        {"first table with rows; nested rows and later tables do not count",
         "<table></table><TABLE><TR><TD>a<table><tr><td>x</td></tr></table></TD>"
         "<td>b</td></TR></TABLE><table><tr><td>later</td></tr></table>",
         {{"ax", "b"}}},
        {"unclosed tags are recovered", "<table><tr><td>a<td> b <tr><th>c", {{"a", "b"}, {"c"}}},
        {"blanks, no-break spaces and line breaks collapse",
         "<table><tr><td> u &nbsp; v<br>w\n\tx </td></tr></table>",
         {{"u v w x"}}},
        {"colspan capped, bad values count one, rowspan adds nothing",
         "<table><tr><td colspan=0>a</td><td colspan=x>b</td><td rowspan=3>c</td></tr>"
         "<tr><td colspan=' 2'>d</td><td>e</td></tr></table>",
         {{"a", "b", "c"}, {"d", "", "e"}}},
        {"rows in thead and tbody, blank rows left out",
         "<table><thead><tr><th>h</th></tr></thead><tbody><tr><td> </td></tr>"
         "<tr><td>v</td></tr></tbody></table>",
         {{"h"}, {"v"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rows_of(c.page), c.rows);
    }
    const Rows wide = rows_of("<table><tr><td colspan=99999999999>a</td><td>b</td></tr></table>");
    ASSERT_EQ(wide.size(), 1u);
    EXPECT_EQ(wide[0].size(), 1001u);
    EXPECT_EQ(wide[0].front(), "a");
    EXPECT_EQ(wide[0].back(), "b");
}

TEST(HtmlTableReader, Refusals) {
    for (const std::string& page : {std::string("<html><body>no table</body></html>"),
                                    std::string("<table><tr><td>\x80\xFF\xFF</td></tr></table>"),
                                    std::string("\xEF\xBB\xBF<table>\xFF"), std::string()}) {
        RowsSink sink;
        EXPECT_THROW(read_html_table_bytes(page, sink), std::runtime_error);
    }
}
