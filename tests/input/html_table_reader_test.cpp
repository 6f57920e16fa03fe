/*
 * Feeds table pages to the HTML reader and compares the rows it hands to a sink with rows written
 * out by hand. Small pages are built in the tests as byte strings, while the larger ones are
 * fixture files. Some tests go one step further and compare the items that the whole read, column
 * detection included, makes of a page, since a misplaced cell shows there as a wrong or missing
 * item. Another checks how a file's first bytes decide whether it is read as a page at all. Each
 * read gets a fresh sink, so cases share no rows.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "input/data_parser.hpp"
#include "input/html/html_table_reader.hpp"
#include "input/items_in.hpp"
#include "input/table_kind.hpp"
#include "support/temp_dir.hpp"

using namespace kestrova;
using namespace kestrova::test;
using Items = std::vector<DownloadItem>;

namespace {

// Reads into a sink of its own and lets exceptions through, so a caller can check for them or let
// them fail the test.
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
    // The title's span pads its row to the table's three columns, and the blank rows of the page
    // do not appear. The Chinese text also checks the decoding, within URLs too.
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
        // A std::string, not a C string, because the UTF-16 page is full of zero bytes.
        std::string page;
    };
    // All the pages hold the same one-cell table, so one expected value does for all. Together
    // they fix what is believed first: a byte-order mark, then a declared charset that is known
    // and fits the bytes, then a trial of encodings. The UTF-16 case takes its length from sizeof
    // less 1, which keeps the inner zeros and drops only the literal's own terminator.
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
        // Declared outside the macro so that a throw is reported and leaves the rows empty, and
        // the remaining cases still run.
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
    // In the block case, "b" holds columns 2 and 3 for three rows. Row 1 is therefore a, b, blank,
    // c; in row 2, "e" moves past the block to column 4; row 3 ends at "f", as held columns after
    // a row's last cell add nothing; in row 4 the span is over and "h" is back in column 2. In the
    // case of four spanned rows, the empty <tr> gives no row but still uses up one of the four, so
    // "d" is the first cell back in column 1.
    const std::vector<Case> cases = {
        {"most rows, first among equals; a nested table's rows are not the outer one's",
         "<table></table><TABLE><TR><TD>a<table><tr><td>x</td></tr></table></TD>"
         "<td>b</td></TR></TABLE><table><tr><td>later</td></tr></table>",
         {{"ax", "b"}}},
        {"unclosed tags are recovered", "<table><tr><td>a<td> b <tr><th>c", {{"a", "b"}, {"c"}}},
        {"blanks, no-break spaces and line breaks collapse",
         "<table><tr><td> u &nbsp; v<br>w\n\tx </td></tr></table>",
         {{"u v w x"}}},
        {"a title table before the data table",
         "<table><tr><td>title</td></tr></table>"
         "<table><tr><td>a</td></tr><tr><td>b</td></tr></table>",
         {{"a"}, {"b"}}},
        {"the data table in a one-row layout table",
         "<table><tr><td>menu<table><tr><td>a</td></tr><tr><td>b</td></tr></table></td></tr>"
         "</table>",
         {{"a"}, {"b"}}},
        {"bad spans count one",
         "<table><tr><td colspan=0>a</td><td colspan=x>b</td><td rowspan=0>c</td>"
         "<td rowspan=-2>d</td></tr><tr><td colspan=' 2'>e</td><td>f</td><td>g</td></tr></table>",
         {{"a", "b", "c", "d"}, {"e", "", "f", "g"}}},
        {"rowspan holds its column below, its text not copied down",
         "<table><tr><td rowspan=2>a</td><td>b</td></tr><tr><td>c</td></tr>"
         "<tr><td>d</td></tr></table>",
         {{"a", "b"}, {"", "c"}, {"d"}}},
        {"rowspan with colspan holds a block; a row ends with its own last cell",
         "<table><tr><td>a</td><td rowspan=' 3' colspan=2>b</td><td>c</td></tr>"
         "<tr><td>d</td><td>e</td></tr><tr><td>f</td></tr><tr><td>g</td><td>h</td></tr></table>",
         {{"a", "b", "", "c"}, {"d", "", "", "e"}, {"f"}, {"g", "h"}}},
        {"rows left out as empty still take their place under a span",
         "<table><tr><td rowspan=4>a</td></tr><tr></tr><tr><td> </td><td>b</td></tr>"
         "<tr><td>c</td></tr><tr><td>d</td></tr></table>",
         {{"a"}, {"", "", "b"}, {"", "c"}, {"d"}}},
        {"rows in thead and tbody, blank rows left out",
         "<table><thead><tr><th>h</th></tr></thead><tbody><tr><td> </td></tr>"
         "<tr><td>v</td></tr></tbody></table>",
         {{"h"}, {"v"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rows_of(c.page), c.rows);
    }
    // A row is kept up to the tenth column.
    EXPECT_EQ(rows_of("<table><tr><td colspan=99999999999>a</td><td>b</td></tr></table>"),
              (Rows{{"a", "", "", "", "", "", "", "", "", ""}}));
}

// A hostile page's spans are bounded: a rowspan at 1000 rows; spans wider and taller than any
// export hold only the columns where a cell can still be a URL or SKU.
TEST(HtmlTableReader, SpanBounds) {
    std::string tall = "<table><tr><td rowspan=99999999999>a</td><td>b</td></tr>";
    for (int i = 1; i <= 1000; ++i)
        tall += "<tr><td>" + std::to_string(i) + "</td></tr>";
    // The span covers its own row and 999 more. Index 999 is thus the last row with a blank first
    // column, and at index 1000 the text is back in column 1.
    const Rows rows = rows_of(tall + "</table>");
    ASSERT_EQ(rows.size(), 1001u);
    EXPECT_EQ(rows[999], (Row{"", "999"}));
    EXPECT_EQ(rows[1000], (Row{"1000"}));

    // The five cells hold 5,000 columns over 1,000 rows, five million places if each were stored.
    // The "x" of each later row lands to the right of them all.
    std::string wide = "<table><tr>";
    for (int i = 0; i < 5; ++i)
        wide += "<td colspan=1000 rowspan=1000>w</td>";
    for (int i = 0; i < 999; ++i)
        wide += "<tr><td>x";
    const Rows held = rows_of(wide);
    ASSERT_EQ(held.size(), 1000u);
    EXPECT_EQ(held[1], Row(10));  // "x" far right lets the row in
    // The last row is the thousandth, still under the spans, so it has the same ten blanks; had
    // they ended a row early, "x" would stand in its first column.
    EXPECT_EQ(held.back(), Row(10));
}

// Spans and the choice of table as real exports have them: the rows, and the items that column
// detection finds in them.
TEST(HtmlTableReader, ExportsWithRowspanAndTitleOrLayoutTables) {
    const auto fixture = [](const char* name) {
        return data_path("input/fixtures/" + std::string(name));
    };
    const std::string img = "https://img.example.com/";
    RowsSink sink;
    read_html_table(fixture("html_rowspan.xls"), sink);
    // The blanks come from cells merged over rows or columns. RS-4 has three cells, not four: the
    // remark held from the row above is to the right of its last own cell. In the last row one
    // cell covers the first two columns, so the SKU is blank, and the items below stop at RS-5.
    const Rows expected = {
        {"分类", "货号", "图片", "备注"},
        {"连衣裙", "RS-1", img + "1.jpg", "一号"},
        {"", "RS-2", img + "2.jpg", "二号"},
        {"衬衫", "RS-3", img + "3.jpg", "同批"},
        {"", "RS-4", img + "4.jpg"},
        {"", "RS-5", img + "5.jpg", "五号"},
        {"合并两列", "", img + "6.jpg", "六号"},
    };
    EXPECT_EQ(sink.rows, expected);
    EXPECT_EQ(items_in(fixture("html_rowspan.xls")), (Items{{img + "1.jpg", "RS-1"},
                                                            {img + "2.jpg", "RS-2"},
                                                            {img + "3.jpg", "RS-3"},
                                                            {img + "4.jpg", "RS-4"},
                                                            {img + "5.jpg", "RS-5"}}));
    EXPECT_EQ(items_in(fixture("html_title_and_layout.xls")),
              (Items{{img + "1.jpg", "WR-1"}, {img + "2.jpg", "WR-2"}, {img + "3.jpg", "WR-3"}}));
    EXPECT_EQ(items_in(fixture("html_xhtml_comment.xls")), (Items{{img + "1.jpg", "XH-1"}}));
}

// A table without URL texts is read again for its cells' pictures and links; one with URL
// texts gives exactly the items it gives without links.
TEST(HtmlTableReader, PicturesAndLinksStandForCellsWhenNoCellHoldsAUrl) {
    const std::string img = "https://img.example.com/p/";
    // An item whose URL comes from a cell's link or picture; its source sets it apart from one
    // read as text, so the comparison also tells which way was taken.
    const auto linked = [](std::string url, std::string sku) {
        return DownloadItem{std::move(url), std::move(sku), ItemSource::Link};
    };
    EXPECT_EQ(items_in(data_path("input/fixtures/html_links.xls")),
              (Items{linked(img + "1.jpg", "LK-001"), linked(img + "2.png?w=80&h=80", "LK-002"),
                     linked(img + "3.jpg", "LK-003"),
                     linked("http://img.example.com/p/6.gif", "LK-006")}));

    // One folder and one file name serve all the cases, so each page must be read before the next
    // is written.
    TempDir dir;
    struct Case {
        const char* name;
        std::string rows;
        Items items;
    };
    // In the first case x.jpg must not appear, and the item has the default source of a URL text.
    // In the second the name has a link too, yet its text is taken as the SKU and only the picture
    // gives a URL. The third has no header, and B-1, with an empty cell beside it, gives no item.
    const std::vector<Case> cases = {
        {"URL texts win: the pictures beside them are not read",
         "<tr><th>图片链接</th><th>图</th><th>货号</th></tr><tr><td>" + img +
             "a.jpg</td><td><img src='" + img + "x.jpg'></td><td>A-1</td></tr>",
         {{img + "a.jpg", "A-1"}}},
        {"a linked product name is the SKU by its text",
         "<tr><th>名称</th><th>图片</th></tr>"
         "<tr><td><a href='https://shop.example.com/1'>红裙</a></td>"
         "<td><img src='" +
             img + "r.jpg'></td></tr>",
         {linked(img + "r.jpg", "红裙")}},
        {"a cell whose only content is a picture",
         "<tr><td>B-1</td><td></td></tr><tr><td>B-2</td><td><img src='" + img + "b.png'></td></tr>",
         {linked(img + "b.png", "B-2")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("t.xls");
        write_file(path, "<table>" + c.rows + "</table>");
        EXPECT_EQ(items_in(path), c.items);
    }
}

// Under a workbook's name, what starts like a page is read as one.
TEST(TableKind, PageStarts) {
    // The spreadsheet namespace decides, not the element's name: the cases below put it on both
    // <Workbook> and <html>, and both count as a spreadsheet.
    const std::string ss_ns = "xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\"";
    struct Case {
        std::string start;
        TableKind kind;
    };
    // Marks, blanks, an XML declaration and closed comments may come before the tag that decides.
    // An unclosed comment or declaration leaves the start as text, even with a <table> or <html>
    // further on, and so does a different first element such as <root> or <b>. The UTF-16 strings
    // state their length because of the zero bytes: a mark of 2 and six characters of 2 make 14,
    // and seven characters make 16.
    const std::vector<Case> cases = {
        {"\xEF\xBB\xBF\n <!DOCTYPE HTML><html>", TableKind::Html},
        {"<!-- exported --><table>", TableKind::Html},
        {"\xEF\xBB\xBF <!-- a -->\r\n<!---->\n<TABLE>", TableKind::Html},
        {"<!-- never closed <table>", TableKind::Text},
        {"<!-- a --> sku,url", TableKind::Text},
        {"<head><meta charset=utf-8></head>", TableKind::Html},
        {"<BODY><table>", TableKind::Html},
        {"<meta http-equiv=\"Content-Type\" content=\"text/html\">", TableKind::Html},
        {"<title>x</title>", TableKind::Html},
        {"<!-- x --><style>td{}</style>", TableKind::Html},
        {"<?xml version=\"1.0\"?><!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0//EN\">",
         TableKind::Html},
        {"<?xml version='1.0'?>\n<!-- c -->\n<html xmlns=\"http://www.w3.org/1999/xhtml\">",
         TableKind::Html},
        {"<?xml version=\"1.0\"?>\n<Workbook " + ss_ns + ">", TableKind::XmlSpreadsheet},
        {"<?xml version=\"1.0\"?><html " + ss_ns + ">", TableKind::XmlSpreadsheet},
        {"<?xml version=\"1.0\"?><root><html>", TableKind::Text},
        {"<?xml version=\"1.0\"<html>", TableKind::Text},
        {"<b>sku</b>,url", TableKind::Text},
        // Saved as UTF-16: by the text after the byte-order mark.
        {std::string(kUtf16, sizeof kUtf16 - 1), TableKind::Html},
        {std::string("\xFE\xFF\0 \0<\0h\0t\0m\0l", 14), TableKind::Html},
        {std::string("\xFF\xFEs\0k\0u\0\t\0u\0r\0l\0", 16), TableKind::Text},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        EXPECT_EQ(table_kind(c.start), c.kind);
    }
}

TEST(HtmlTableReader, Refusals) {
    // The second page is valid neither as UTF-8 nor as GBK, so the trial has nothing to settle on.
    // The third has a UTF-8 mark and then a byte that UTF-8 does not allow: unlike a wrong meta
    // charset, a wrong mark is an error. The last page is empty, which must throw and not pass for
    // a table without rows.
    for (const std::string& page : {std::string("<html><body>no table</body></html>"),
                                    std::string("<table><tr><td>\x80\xFF\xFF</td></tr></table>"),
                                    std::string("\xEF\xBB\xBF<table>\xFF"), std::string()}) {
        RowsSink sink;
        EXPECT_THROW(read_html_table_bytes(page, sink), std::runtime_error);
    }
}
