/*
 * Checks how SpreadsheetML 2003 workbooks become rows of text, and how those rows become download
 * items. Most cases build a small workbook in memory from a shared head and a body, read it into a
 * fresh sink and compare the collected rows. One reads a stored fixture, and the last writes a
 * file because it goes through the item reader, which takes a path.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "input/data_parser.hpp"
#include "input/items_in.hpp"
#include "input/xml2003/xml_spreadsheet_reader.hpp"
#include "support/temp_dir.hpp"

using namespace kestrova;
using namespace kestrova::test;

namespace {

// Binds the same namespace as default and as ss:, so bodies can write plain element names and ss:
// attributes. Workbook is left open: a complete document needs the end tag after the body.
const std::string kHead =
    "<?xml version=\"1.0\"?><Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\" "
    "xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\">";

Rows rows_of(const std::string& body) {
    RowsSink sink;
    read_xml_spreadsheet_bytes(kHead + body + "</Workbook>", sink);
    return sink.rows;
}

}  // namespace

TEST(XmlSpreadsheetReader, ActiveSheetWithSkipsMergesAndValueForms) {
    RowsSink sink;
    read_xml_spreadsheet(data_path("input/fixtures/xml_spreadsheet.xls"), sink);
    // Rows keep their own lengths: the last one stops at three cells and is not padded to the four
    // of the others.
    const Rows expected = {
        {"商品导出", "", "", "备注"},
        {"图片地址", "货号", "", "在售"},
        {"https://img.example.com/a.jpg?x=1&y=2", "12345", "", "TRUE"},
        {"https://img.example.com/b.jpg", "0.5", "红色"},
    };
    EXPECT_EQ(sink.rows, expected);
}

TEST(XmlSpreadsheetReader, SheetChoiceAndWidth) {
    const std::string two =
        "<Worksheet><Table><Row><Cell><Data>one</Data></Cell></Row></Table>"
        "</Worksheet><Worksheet><Table><Row><Cell><Data>two</Data></Cell>"
        "</Row></Table></Worksheet>";
    EXPECT_EQ(rows_of(two), (Rows{{"one"}}));
    // Index 7 points past the two sheets, so the first is read, just as when no active sheet is
    // named.
    EXPECT_EQ(rows_of("<ExcelWorkbook><ActiveSheet>7</ActiveSheet></ExcelWorkbook>" + two),
              (Rows{{"one"}}));
    // A far cell lets its row in and makes it long; its text is not kept.
    const Rows far = rows_of(
        "<Worksheet><Table><Row><Cell ss:Index=\"16384\"><Data ss:Type=\"Number\">1.0</Data>"
        "</Cell></Row><Row><Cell><Data>a</Data></Cell><Cell ss:Index=\"16384\"><Data>z</Data>"
        "</Cell></Row></Table></Worksheet>");
    ASSERT_EQ(far.size(), 2u);
    // Column 16384 is accepted but lies beyond the ten columns kept, so the row arrives as ten
    // empty cells without its 1.0.
    EXPECT_EQ(far[0], Row(10));
    EXPECT_EQ(far[1], (Row{"a", "", "", "", "", "", "", "", "", ""}));
}

// A span that reaches past the sheet's last column ends there: the table is read.
TEST(XmlSpreadsheetReader, SpansEndAtTheLastColumn) {
    const std::string data = "<Row><Cell><Data>a</Data></Cell><Cell><Data>b</Data></Cell></Row>";
    // Each pair is a title row's cells and the row expected from them. A span gives no trailing
    // blanks, but it moves the next cell: t with MergeAcross 2 covers columns 1 to 3, so u lands
    // in column 4.
    const std::pair<std::string, Row> cases[] = {
        {"<Cell ss:MergeAcross=\"20000\"><Data>宽标题</Data></Cell>", Row{"宽标题"}},
        {"<Cell ss:MergeAcross=\"99999999999\"><Data>宽标题</Data></Cell>", Row{"宽标题"}},
        {"<Cell ss:Index=\"16380\" ss:MergeAcross=\"10\"><Data>x</Data></Cell>", Row(10)},
        {"<Cell ss:MergeAcross=\"2\"><Data>t</Data></Cell><Cell><Data>u</Data></Cell>",
         Row{"t", "", "", "u"}},
    };
    for (const auto& [title, first] : cases) {
        SCOPED_TRACE(title);
        // The plain second row shows that a clipped span does not shift the row after it.
        EXPECT_EQ(
            rows_of("<Worksheet><Table><Row>" + title + "</Row>" + data + "</Table></Worksheet>"),
            (Rows{first, {"a", "b"}}));
    }
}

TEST(XmlSpreadsheetReader, Refusals) {
    // Every entry is spelled std::string because the braced list must deduce a single element
    // type. The byte C0 never occurs in valid UTF-8.
    for (const std::string& body :
         {std::string("<Worksheet><Table><Row ss:Index=\"0\"/></Table></Worksheet>"),
          std::string(
              "<Worksheet><Table><Row><Cell ss:Index=\"16385\"/></Row></Table></Worksheet>"),
          // Only a span can reach the last column; a cell cannot lie beyond it.
          std::string("<Worksheet><Table><Row><Cell ss:MergeAcross=\"20000\"/><Cell/></Row>"
                      "</Table></Worksheet>"),
          std::string("<Worksheet><Table><Row><Cell ss:MergeAcross=\"x\"/></Row></Table>"
                      "</Worksheet>"),
          std::string(
              "<Worksheet><Table><Row><Cell><Data>\xC0</Data></Cell></Row></Table></Worksheet>"),
          std::string("<Worksheet><Table><Row><Cell><Data>cut"), std::string()}) {
        RowsSink sink;
        EXPECT_THROW(read_xml_spreadsheet_bytes(kHead + body, sink), std::runtime_error);
    }
}

// Without URL texts, a cell's ss:HRef stands for its text; a link inside the workbook does not.
TEST(XmlSpreadsheetReader, HyperlinksStandForCellsWhenNoCellHoldsAUrl) {
    TempDir dir;
    const std::string path = dir.file("links.xls");
    write_file(path,
               kHead +
                   "<Worksheet ss:Name=\"S\"><Table><Row><Cell><Data ss:Type=\"String\">货号"
                   "</Data></Cell><Cell><Data ss:Type=\"String\">图片</Data></Cell></Row>"
                   "<Row><Cell><Data ss:Type=\"String\">X-1</Data></Cell>"
                   "<Cell ss:HRef=\"https://img.example.com/x1.jpg\"><Data ss:Type=\"String\">"
                   "查看</Data></Cell></Row><Row><Cell><Data ss:Type=\"String\">X-2</Data>"
                   "</Cell><Cell ss:HRef=\"#S!A1\"><Data ss:Type=\"String\">查看</Data></Cell>"
                   "</Row></Table></Worksheet></Workbook>");
    // X-1 takes its address from the link, hence ItemSource::Link. X-2 links to #S!A1 and yields
    // no item.
    EXPECT_EQ(
        items_in(path),
        (std::vector<DownloadItem>{{"https://img.example.com/x1.jpg", "X-1", ItemSource::Link}}));
}
