// What a read tells besides the items: the rows they came from, the rows that gave none, the
// columns used, and the columns the user names.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "input/data_parser.hpp"
#include "input/small_xlsx.hpp"
#include "support/temp_dir.hpp"

using namespace kestrova;
using namespace kestrova::test;
using Items = std::vector<DownloadItem>;

namespace {

std::string fixture(const std::string& name) {
    return data_path("input/fixtures/" + name);
}

DownloadItem item(std::string url, std::string sku, std::uint32_t row,
                  ItemSource source = ItemSource::Url) {
    return DownloadItem{std::move(url), std::move(sku), source, row};
}

void expect_skipped(const std::vector<SkippedRow>& got, const std::vector<SkippedRow>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].row, want[i].row);
        EXPECT_EQ(got[i].url, want[i].url);
        EXPECT_EQ(got[i].sku, want[i].sku);
    }
}

}  // namespace

// Row numbers are the table's own: a blank line of a CSV file and a row a sheet leaves out still
// count, a quoted line break does not. Rows holding text without a URL or SKU are listed; the
// header and blank rows are not.
TEST(TableRead, RowsAreNumberedAsTheTableShowsThemAndRowsWithoutAnItemAreListed) {
    TempDir tmp;
    const std::string u = "https://img.example.com/";
    write_file(tmp.file("t.csv"), "图片,货号\r\n" + u + "1.jpg,A-1\r\n\r\n, B-2 \r\n" + u +
                                      "3.jpg,\r\n\"多行\n文字\",C-6\n" + u + "7.jpg,D-7\n,\n");
    write_xlsx(tmp, tmp.file("t.xlsx"),
               "<row r=\"1\">" + inline_cell("A1", "图片") + inline_cell("B1", "货号") +
                   "</row><row r=\"2\">" + inline_cell("A2", u + "1.jpg") +
                   inline_cell("B2", "A-1") + "</row><row r=\"4\">" + inline_cell("B4", " B-2 ") +
                   "</row><row r=\"5\">" + inline_cell("A5", u + "3.jpg") + "</row><row r=\"6\">" +
                   inline_cell("A6", "多行\n文字") + inline_cell("B6", "C-6") +
                   "</row><row r=\"7\">" + inline_cell("A7", u + "7.jpg") +
                   inline_cell("B7", "D-7") + "</row><row r=\"8\">" + inline_cell("A8", " ") +
                   "</row>");
    for (const char* name : {"t.csv", "t.xlsx"}) {
        SCOPED_TRACE(name);
        const TableRead read = DataParser::read_table(tmp.file(name));
        EXPECT_EQ(read.items, (Items{item(u + "1.jpg", "A-1", 2), item(u + "7.jpg", "D-7", 7)}));
        expect_skipped(read.skipped,
                       {{4, "", "B-2"}, {5, u + "3.jpg", ""}, {6, "多行\n文字", "C-6"}});
        EXPECT_EQ(read.columns.url, 0u);
        EXPECT_EQ(read.columns.sku, 1u);
        EXPECT_TRUE(read.columns.header);
        EXPECT_EQ(read.columns.url_header, "图片");
        EXPECT_EQ(read.columns.sku_header, "货号");
        EXPECT_EQ(read.columns.source, ItemSource::Url);
    }
}

// The columns the user names replace the detected ones (here 主图链接 and
// 商品ID); the header test still decides that the first row is skipped.
TEST(TableRead, ColumnsNamedByTheUser) {
    TempDir tmp;
    const std::string path = tmp.file("shop.csv");
    write_file(
        path,
        "商品ID,货号,商品名称,商品链接,主图链接\n"
        "600000000001,HL-1,红色连衣裙,https://shop.example.com/1,https://img.example.com/1.jpg\n"
        "600000000002,HL-2,蓝色衬衫,https://shop.example.com/2,https://img.example.com/2.jpg\n");
    struct Case {
        std::optional<std::string> url, sku;
        std::size_t url_col, sku_col;
    };
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, 4, 0},
        {std::nullopt, "货号", 4, 1},
        {"  商品链接 ", " 货号\t", 3, 1},
        {"D", "b", 3, 1},
        {"d", "B", 3, 1},
        {"4", "2", 3, 1},
        {"主图链接", "3", 4, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url.value_or("-") + " / " + c.sku.value_or("-"));
        const TableRead read = DataParser::read_table(path, ColumnOverride{c.url, c.sku});
        EXPECT_EQ(read.columns.url, c.url_col);
        EXPECT_EQ(read.columns.sku, c.sku_col);
        EXPECT_TRUE(read.columns.header);
        ASSERT_EQ(read.items.size(), 2u);
        EXPECT_EQ(read.items[1].row, 3u);
    }
    const TableRead named = DataParser::read_table(path, ColumnOverride{"主图链接", "货号"});
    EXPECT_EQ(named.items, (Items{item("https://img.example.com/1.jpg", "HL-1", 2),
                                  item("https://img.example.com/2.jpg", "HL-2", 3)}));
    EXPECT_EQ(named.columns.url_header, "主图链接");
    EXPECT_EQ(named.columns.sku_header, "货号");

    const std::string cells =
        "。第一行的单元格: A「商品ID」, B「货号」, C「商品名称」, D「商品链接」, E「主图链接」";
    struct Wrong {
        std::optional<std::string> url, sku;
        std::string message;
    };
    const std::vector<Wrong> wrong = {
        {std::nullopt, "颜色", "找不到列「颜色」" + cells},
        {"F", std::nullopt, "找不到列「F」" + cells},  // a letter past the table's last column
        {std::nullopt, "0", "找不到列「0」" + cells},
        {std::nullopt, "11", "找不到列「11」" + cells},
        {"K", std::nullopt, "找不到列「K」" + cells},
        {std::nullopt, "货", "找不到列「货」" + cells},  // a part of a header is not enough
        {std::nullopt, " ", "找不到列「」" + cells},
    };
    for (const Wrong& w : wrong) {
        try {
            DataParser::read_table(path, ColumnOverride{w.url, w.sku});
            ADD_FAILURE() << w.message;
        } catch (const ColumnChoiceError& e) {
            EXPECT_EQ(e.what(), w.message);
        }
    }
}

// A CSV saved with a byte-order mark (as our own retry lists are) keeps it in its first cell:
// the user names that column by the text they see, and the cells are listed as they read.
TEST(TableRead, AByteOrderMarkIsNoPartOfAColumnsName) {
    TempDir tmp;
    const std::string path = tmp.file("retry.csv");
    write_file(path, "\xEF\xBB\xBFsku,url\nA-1,https://img.example.com/1.jpg\n");
    const TableRead read = DataParser::read_table(path, ColumnOverride{"url", "sku"});
    EXPECT_EQ(read.columns.sku, 0u);
    EXPECT_EQ(read.columns.url, 1u);
    try {
        DataParser::read_table(path, ColumnOverride{std::nullopt, "货号"});
        ADD_FAILURE() << "货号 is no column here";
    } catch (const ColumnChoiceError& e) {
        EXPECT_EQ(std::string(e.what()), "找不到列「货号」。第一行的单元格: A「sku」, B「url」");
    }
}

// Without a header the first row gives an item too; a named column still applies.
TEST(TableRead, ColumnsNamedInATableWithoutHeader) {
    TempDir tmp;
    const std::string path = tmp.file("t.csv");
    write_file(path,
               "https://img.example.com/1.jpg,P-1,Q-1\nhttps://img.example.com/2.jpg,P-2,Q-2\n");
    const TableRead read = DataParser::read_table(path, ColumnOverride{std::nullopt, "C"});
    EXPECT_FALSE(read.columns.header);
    EXPECT_EQ(read.columns.url_header, "");
    EXPECT_EQ(read.items, (Items{item("https://img.example.com/1.jpg", "Q-1", 1),
                                 item("https://img.example.com/2.jpg", "Q-2", 2)}));
}

// Links: the named URL column's links are the items' addresses.
TEST(TableRead, ColumnsNamedForLinks) {
    const TableRead read =
        DataParser::read_table(fixture("xlsxwriter_links.xlsx"), ColumnOverride{"A", std::nullopt});
    EXPECT_EQ(read.columns.source, ItemSource::Link);
    EXPECT_EQ(read.items,
              (Items{item("https://shop.example.com/p/1", "红色连衣裙", 2, ItemSource::Link)}));
}

// Links on the cells under the 货号 header: the linked texts are the SKUs, not the product
// names beside them, whichever format holds the links.
TEST(TableRead, LinksOnTheSkuColumnAreNamedByTheirOwnTexts) {
    TempDir tmp;
    const std::string h = "https://img.example.com/h/";
    const auto page_cell = [&](const std::string& sku, const std::string& file) {
        return "<td><a href=\"" + h + file + "\">" + sku + "</a></td>";
    };
    write_file(tmp.file("page.xls"),
               "<table><tr><th>货号</th><th>商品名称</th></tr><tr>" + page_cell("HL001", "1.jpg") +
                   "<td>测试商品1</td></tr><tr>" + page_cell("HL002", "2.png") +
                   "<td>测试商品2</td></tr><tr><td>HL003</td><td>测试商品3"
                   "</td></tr></table>");
    const auto xml_row = [&](const std::string& sku, const std::string& name,
                             const std::string& file) {
        const std::string link = file.empty() ? "" : " ss:HRef=\"" + h + file + "\"";
        return "<Row><Cell" + link + "><Data ss:Type=\"String\">" + sku +
               "</Data></Cell><Cell><Data ss:Type=\"String\">" + name + "</Data></Cell></Row>";
    };
    write_file(tmp.file("xml.xls"),
               "<?xml version=\"1.0\"?><Workbook xmlns=\"urn:schemas-microsoft-com:office:"
               "spreadsheet\" xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\">"
               "<Worksheet ss:Name=\"S\"><Table>" +
                   xml_row("货号", "商品名称", "") + xml_row("HL001", "测试商品1", "1.jpg") +
                   xml_row("HL002", "测试商品2", "2.png") + xml_row("HL003", "测试商品3", "") +
                   "</Table></Worksheet></Workbook>");
    for (const std::string& path :
         {fixture("openpyxl_sku_links.xlsx"), tmp.file("page.xls"), tmp.file("xml.xls")}) {
        SCOPED_TRACE(path);
        const TableRead read = DataParser::read_table(path);
        EXPECT_EQ(read.items, (Items{item(h + "1.jpg", "HL001", 2, ItemSource::Link),
                                     item(h + "2.png", "HL002", 3, ItemSource::Link)}));
        EXPECT_EQ(read.columns.url, 0u);
        EXPECT_EQ(read.columns.sku, 0u);
        EXPECT_EQ(read.columns.sku_header, "货号");
        EXPECT_EQ(read.columns.source, ItemSource::Link);
        expect_skipped(read.skipped, {{4, "HL003", "HL003"}});
    }
}
