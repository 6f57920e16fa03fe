// Files that a back-end or a careless export can produce, each built small here: they are read
// to the same items as a plain table, without crashing and without the cost of what they claim.

#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-stdio.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "input/data_parser.hpp"
#include "input/html/html_table_reader.hpp"
#include "input/items_in.hpp"
#include "input/small_xlsx.hpp"
#include "support/temp_dir.hpp"

using namespace kestrova;
using namespace kestrova::test;
using Items = std::vector<DownloadItem>;

namespace {

const std::string kUrl = "https://img.example.com/1.jpg";
const Items kOneItem = {{kUrl, "SKU-1"}};

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

// A binary workbook of one sheet: a compound file whose "Workbook" stream holds the globals and
// then the sheet's text cells, given as (row, column, text) from 0.
struct Label {
    std::uint16_t row;
    std::uint16_t col;
    std::string text;  // ASCII
};

void put16(std::string& s, unsigned v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8 & 0xFF);
}

void record(std::string& s, unsigned id, const std::string& body) {
    put16(s, id);
    put16(s, static_cast<unsigned>(body.size()));
    s += body;
}

std::string bof(unsigned type) {
    std::string b;
    put16(b, 0x0600);
    put16(b, type);
    return b + std::string(12, '\0');
}

void write_xls(const std::string& path, const std::vector<Label>& cells) {
    std::string globals;
    record(globals, 0x0809, bof(0x0005));
    const std::size_t sheet_at = globals.size() + 4 + 4 + 2 + 2 + 1 + 4;
    std::string bound;
    bound.append(4, '\0');
    bound += std::string("\0\0\x01\x00", 4) + "S";
    for (int i = 0; i < 4; ++i)
        bound[static_cast<std::size_t>(i)] = static_cast<char>(sheet_at >> (8 * i));
    record(globals, 0x0085, bound);
    record(globals, 0x000A, "");
    std::string stream = globals;
    record(stream, 0x0809, bof(0x0010));
    for (const Label& c : cells) {
        std::string body;
        put16(body, c.row);
        put16(body, c.col);
        put16(body, 0);
        put16(body, static_cast<unsigned>(c.text.size()));
        body += '\0';
        record(stream, 0x0204, body + c.text);
    }
    record(stream, 0x000A, "");

    GError* err = nullptr;
    GsfOutput* out = gsf_output_stdio_new(path.c_str(), &err);
    ASSERT_NE(out, nullptr);
    GsfOutfile* ole = gsf_outfile_msole_new(out);
    GsfOutput* wb = gsf_outfile_new_child(ole, "Workbook", FALSE);
    ASSERT_TRUE(
        gsf_output_write(wb, stream.size(), reinterpret_cast<const guint8*>(stream.data())));
    gsf_output_close(wb);
    g_object_unref(wb);
    gsf_output_close(GSF_OUTPUT(ole));
    g_object_unref(ole);
    g_object_unref(out);
}

// A package of one sheet with the given sheetData rows, all text inline.
struct Case {
    const char* name;
    const char* file;
    std::function<void(const TempDir&, const std::string&)> make;
};

// Each case's file, made in a folder of its own, gives the one item of the plain table.
void expect_one_item(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const std::string path = tmp.file(c.file);
        c.make(tmp, path);
        EXPECT_EQ(items_in(path), kOneItem);
    }
}

}  // namespace

TEST(HostileTables, ReadToThePlainTablesItems) {
    const std::string ss =
        "<?xml version=\"1.0\"?><Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\" "
        "xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\">";
    const std::string html_head =
        "<table><tr><td>图片</td><td>货号</td></tr><tr><td>" + kUrl + "</td><td>SKU-1</td></tr>";
    const std::vector<Case> cases = {
        {"a sheet opened inside a cell of the active one", "t.xls",
         [&](const TempDir&, const std::string& path) {
             write_file(path, ss +
                                  "<Worksheet><Table><Row><Cell><Data>图片</Data></Cell><Cell>"
                                  "<Data>货号</Data></Cell></Row><Row><Cell><Data>" +
                                  kUrl +
                                  "</Data></Cell><Cell><Data>SKU-1</Data></Cell></Row><Row><Cell>"
                                  "<Worksheet><Table><Row><Cell><Data>x</Data></Cell></Row>"
                                  "</Table></Worksheet></Cell></Row></Table></Worksheet>"
                                  "</Workbook>");
         }},
        {"rows of cells spanning a thousand columns", "t.xls",
         [&](const TempDir&, const std::string& path) {
             write_file(
                 path,
                 html_head +
                     repeat("<tr>" + repeat("<td colspan=999></td><td colspan=999>x</td>", 150) +
                                "</tr>",
                            100) +
                     "</table>");
         }},
        {"a cell nested 300 levels deep, then more rows", "t.xls",
         [&](const TempDir&, const std::string& path) {
             write_file(path, "<table><tr><td>图片</td><td>货号</td></tr><tr><td>" +
                                  repeat("<div>", 300) + "深" + repeat("</div>", 300) +
                                  "</td></tr><tr><td>" + kUrl + "</td><td>SKU-1</td></tr></table>");
         }},
        {"records of many empty fields", "t.csv",
         [&](const TempDir&, const std::string& path) {
             write_file(path, "图片,货号" + std::string(200000, ',') + "\n" + kUrl + ",SKU-1\n" +
                                  repeat(std::string(200000, ',') + "\n", 20));
         }},
        {"binary workbook: a far cell, then its first rows repeated", "t.xls",
         [&](const TempDir&, const std::string& path) {
             std::vector<Label> cells = {{2, 65535, "far"}};
             for (int i = 0; i < 2000; ++i) {
                 cells.push_back({0, 0, "图片"});
                 cells.push_back({0, 1, "SKU"});
                 cells.push_back({1, 0, kUrl});
                 cells.push_back({1, 1, "SKU-1"});
             }
             write_xls(path, cells);
         }},
        {"workbook package: a far cell, then its first rows repeated", "t.xlsx",
         [&](const TempDir& tmp, const std::string& path) {
             const std::string rows =
                 "<row r=\"3\">" + inline_cell("XFD3", "far") + "</row>" +
                 repeat("<row r=\"1\">" + inline_cell("A1", "图片") + inline_cell("B1", "SKU") +
                            "</row><row r=\"2\">" + inline_cell("A2", kUrl) +
                            inline_cell("B2", "SKU-1") + "</row>",
                        2000);
             write_xlsx(tmp, path, rows);
         }},
    };
    expect_one_item(cases);
}

// Right of the tenth column nothing is kept, but the first row's cells there are still tested
// for the header keywords, and a row whose only text is there still enters: with a far "图片"
// as its only keyword, the first row is a header, not an item, in every format.
TEST(HostileTables, FarCellsOfTheFirstRowAreTestedForHeaderKeywords) {
    const std::string far = "https://img.example.com/0.jpg";
    const std::vector<Case> cases = {
        {"csv", "t.csv",
         [&](const TempDir&, const std::string& path) {
             write_file(path, far + ",P-0" + std::string(5000, ',') + "图片\n" + kUrl + ",SKU-1\n");
         }},
        {"page", "t.xls",
         [&](const TempDir&, const std::string& path) {
             write_file(path, "<table><tr><td>" + far +
                                  "</td><td>P-0</td><td colspan=5000></td><td>图片</td></tr><tr>"
                                  "<td>" +
                                  kUrl + "</td><td>SKU-1</td></tr></table>");
         }},
        {"xml spreadsheet", "t.xls",
         [&](const TempDir&, const std::string& path) {
             write_file(path,
                        "<?xml version=\"1.0\"?><Workbook "
                        "xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\" "
                        "xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\"><Worksheet>"
                        "<Table><Row><Cell><Data>" +
                            far +
                            "</Data></Cell><Cell><Data>P-0</Data></Cell><Cell ss:Index=\"5000\">"
                            "<Data>图片</Data></Cell></Row><Row><Cell><Data>" +
                            kUrl +
                            "</Data></Cell><Cell><Data>SKU-1</Data></Cell></Row></Table>"
                            "</Worksheet></Workbook>");
         }},
        {"workbook package", "t.xlsx",
         [&](const TempDir& tmp, const std::string& path) {
             write_xlsx(tmp, path,
                        "<row r=\"1\">" + inline_cell("A1", far) + inline_cell("B1", "P-0") +
                            inline_cell("GX1", "图片") + "</row><row r=\"2\">" +
                            inline_cell("A2", kUrl) + inline_cell("B2", "SKU-1") + "</row>");
         }},
    };
    expect_one_item(cases);
    RowsSink html;
    read_html_table_bytes("<table><tr><td colspan=999>a</td><td colspan=999>b</td></tr></table>",
                          html);
    EXPECT_EQ(html.rows, (Rows{{"a", "", "", "", "", "", "", "", "", ""}}));
}
