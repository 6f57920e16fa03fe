// Files that a back-end or a careless export can produce, each built small here: they are read
// to the same items as a plain table, without crashing and without the cost of what they claim.

#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-stdio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "input/data_parser.hpp"
#include "input/html/html_table_reader.hpp"
#include "input/items_in.hpp"
#include "input/parse_error_of.hpp"
#include "input/small_xlsx.hpp"
#include "input/xlsx/zip_package.hpp"
#include "support/temp_dir.hpp"

using namespace kestrova;
using namespace kestrova::test;
using Items = std::vector<DownloadItem>;

namespace {

const std::string kUrl = "https://img.example.com/1.jpg";
// What a reader must make of the hostile files checked against it: a second item, or this one
// twice, fails the comparison as much as none.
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
    // Row and column go into the record as two bytes each, so 65535 is the farthest cell a case
    // can ask for.
    std::uint16_t row;
    std::uint16_t col;
    std::string text;  // ASCII
};

// Appends the low 16 bits of `v`, low byte first: 0x0809 becomes the bytes 09 08. Higher bits are
// dropped without notice, so callers must pass values up to 65535.
void put16(std::string& s, unsigned v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8 & 0xFF);
}

// Appends one record: id, body length, body. The header takes 4 bytes, which the offset sum in
// write_xls relies on. The length is a 16-bit field and a long body is not split, so bodies must
// stay short.
void record(std::string& s, unsigned id, const std::string& body) {
    put16(s, id);
    put16(s, static_cast<unsigned>(body.size()));
    s += body;
}

// Gives the 16-byte body that opens both the globals (type 0x0005) and the sheet (type 0x0010).
// With its record header it takes 20 bytes.
std::string bof(unsigned type) {
    std::string b;
    put16(b, 0x0600);
    put16(b, type);
    return b + std::string(12, '\0');
}

// Returns void because the fatal ASSERT macros need it. A failed one leaves only this function, so
// the caller still goes on to read whatever is at `path`.
void write_xls(const std::string& path, const std::vector<Label>& cells) {
    std::string globals;
    record(globals, 0x0809, bof(0x0005));
    // Where the sheet's first record will start, needed before the record that states it is
    // written. The 20 bytes so far are followed by that record's header (4), its offset field (4),
    // two pairs of bytes (2 + 2) and the one-letter name (1), then by the empty closing record
    // (4): 20 + 17 = 37. A longer sheet name or another record in the globals must be added to
    // this sum.
    const std::size_t sheet_at = globals.size() + 4 + 4 + 2 + 2 + 1 + 4;
    std::string bound;
    bound.append(4, '\0');
    // The length 4 is given because the literal starts with a zero byte and would otherwise make
    // an empty string. Its third byte is the length of the name, 1 for "S", and must change with
    // it.
    bound += std::string("\0\0\x01\x00", 4) + "S";
    // Fills the four bytes reserved above with the offset, low byte first: 37 gives 25 00 00 00 in
    // hex.
    for (int i = 0; i < 4; ++i)
        bound[static_cast<std::size_t>(i)] = static_cast<char>(sheet_at >> (8 * i));
    record(globals, 0x0085, bound);
    record(globals, 0x000A, "");
    // The globals are complete here, so their size now equals `sheet_at` and the sheet's opening
    // record lands on the offset stated for it.
    std::string stream = globals;
    record(stream, 0x0809, bof(0x0010));
    for (const Label& c : cells) {
        std::string body;
        put16(body, c.row);
        put16(body, c.col);
        put16(body, 0);
        // The length counts bytes, in step with the zero flag after it, which says that each
        // character is stored in one byte: "SKU" gives 3.
        put16(body, static_cast<unsigned>(c.text.size()));
        body += '\0';
        record(stream, 0x0204, body + c.text);
    }
    record(stream, 0x000A, "");

    GError* err = nullptr;
    // The compound file is written through `out`, so nothing can be built if the path cannot be
    // opened; hence the fatal check before `out` is used.
    GsfOutput* out = gsf_output_stdio_new(path.c_str(), &err);
    ASSERT_NE(out, nullptr);
    GsfOutfile* ole = gsf_outfile_msole_new(out);
    GsfOutput* wb = gsf_outfile_new_child(ole, "Workbook", FALSE);
    ASSERT_TRUE(
        gsf_output_write(wb, stream.size(), reinterpret_cast<const guint8*>(stream.data())));
    // The stream is closed before its container, because closing the container writes the tables
    // that locate the stream. Without that second close the file would not be a readable compound
    // file.
    gsf_output_close(wb);
    g_object_unref(wb);
    gsf_output_close(GSF_OUTPUT(ole));
    g_object_unref(ole);
    g_object_unref(out);
}

// A package of one sheet with the given sheetData rows, all text inline.
struct Case {
    // Shown through SCOPED_TRACE when a check fails; the cases run in one loop, so nothing else
    // would tell which of them it was.
    const char* name;
    // The extension sets how the file presents itself, not what it holds: "t.xls" stands here for
    // pages, XML spreadsheets and binary workbooks alike.
    const char* file;
    // Writes the file at the path given. The folder is passed too because write_xlsx needs it
    // beside the path; the makers of single files ignore it.
    std::function<void(const TempDir&, const std::string&)> make;
};

// Each case's file, made in a folder of its own, gives the one item of the plain table.
void expect_one_item(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Lives for one round, so cases with the same file name do not meet and large files are
        // gone before the next case.
        TempDir tmp;
        const std::string path = tmp.file(c.file);
        c.make(tmp, path);
        EXPECT_EQ(items_in(path), kOneItem);
    }
}

}  // namespace

TEST(HostileTables, ReadToThePlainTablesItems) {
    // Start of an XML spreadsheet, with the namespace both as default and as `ss`, so elements can
    // go without a prefix.
    const std::string ss =
        "<?xml version=\"1.0\"?><Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\" "
        "xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\">";
    // Header and item of the plain table, left open so that a case can add its rows before closing
    // it.
    const std::string html_head =
        "<table><tr><td>图片</td><td>货号</td></tr><tr><td>" + kUrl + "</td><td>SKU-1</td></tr>";
    const std::vector<Case> cases = {
        {"a sheet opened inside a cell of the active one", "t.xls",
         [&](const TempDir&, const std::string& path) {
             // The inner worksheet stands in the third row, after the header and the item have
             // been read. Its "x" must neither start a table that replaces the outer one nor add
             // an item.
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
             // Each row claims 300 cells of 999 columns, 299,700 in all, and the 100 rows together
             // nearly 30 million, from a page of small size. The first "x" of a row begins after
             // 999 columns, so the rows have text but none in the columns that are kept.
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
             // The deep cell comes before the row with the item, so a parser that gave up at some
             // depth would lose that item and fail the case.
             write_file(path, "<table><tr><td>图片</td><td>货号</td></tr><tr><td>" +
                                  repeat("<div>", 300) + "深" + repeat("</div>", 300) +
                                  "</td></tr><tr><td>" + kUrl + "</td><td>SKU-1</td></tr></table>");
         }},
        {"records of many empty fields", "t.csv",
         [&](const TempDir&, const std::string& path) {
             // The header has 200,002 fields and the 20 records after the item 200,001 each, over
             // 4 million fields for one item. The item's own record is short and sits between the
             // long ones.
             write_file(path, "图片,货号" + std::string(200000, ',') + "\n" + kUrl + ",SKU-1\n" +
                                  repeat(std::string(200000, ',') + "\n", 20));
         }},
        {"binary workbook: a far cell, then its first rows repeated", "t.xls",
         [&](const TempDir&, const std::string& path) {
             // The far cell comes first, on row 2, so its column is known before anything else and
             // the rows then run backwards: 2, 0, 1, 0, 1 and so on. The 2,000 repeats of the
             // header and the item must still give the item once, and no row may cost 65,536
             // cells.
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
             // The same order of rows as in the binary case, in a package: XFD is the last column
             // of a worksheet, the 16,384th, and row 3 comes ahead of 2,000 repeats of rows 1 and
             // 2.
             const std::string rows =
                 "<row r=\"3\">" + inline_cell("XFD3", "far") + "</row>" +
                 repeat("<row r=\"1\">" + inline_cell("A1", "图片") + inline_cell("B1", "SKU") +
                            "</row><row r=\"2\">" + inline_cell("A2", kUrl) +
                            inline_cell("B2", "SKU-1") + "</row>",
                        2000);
             write_xlsx(tmp, path, rows);
         }},
        {"workbook package: SKUs longer than a cell holds, inline and stored", "t.xlsx",
         [&](const TempDir& tmp, const std::string& path) {
             // Longer than the 32,767 characters a worksheet cell can hold. Rows 3 and 4 put it
             // beside a good URL, once as inline text and once as a formula's stored string, and
             // neither may become an item; row 2 alone counts.
             const std::string sku(40000, 'S');
             write_xlsx(tmp, path,
                        "<row r=\"1\">" + inline_cell("A1", "图片") + inline_cell("B1", "SKU") +
                            "</row><row r=\"2\">" + inline_cell("A2", kUrl) +
                            inline_cell("B2", "SKU-1") + "</row><row r=\"3\">" +
                            inline_cell("A3", kUrl) + inline_cell("B3", sku) +
                            "</row><row r=\"4\">" + inline_cell("A4", kUrl) +
                            "<c r=\"B4\" t=\"str\"><v>" + sku + "</v></c></row>");
         }},
    };
    expect_one_item(cases);
}

// Right of the tenth column nothing is kept, but the first row's cells there are still tested
// for the header keywords, and a row whose only text is there still enters: with a far "图片"
// as its only keyword, the first row is a header, not an item, in every format.
TEST(HostileTables, FarCellsOfTheFirstRowAreTestedForHeaderKeywords) {
    // The first row also has a URL and "P-0" in its first two columns. Were the far keyword
    // missed, that row would pass for data and give a second item, which is how these cases notice
    // it.
    const std::string far = "https://img.example.com/0.jpg";
    const std::vector<Case> cases = {
        {"csv", "t.csv",
         [&](const TempDir&, const std::string& path) {
             // "P-0" is field 2 and 5,000 commas follow, so the keyword is field 5,002.
             write_file(path, far + ",P-0" + std::string(5000, ',') + "图片\n" + kUrl + ",SKU-1\n");
         }},
        {"page", "t.xls",
         [&](const TempDir&, const std::string& path) {
             // Here an empty spanning cell, not a run of separators, pushes the keyword out of the
             // kept columns.
             write_file(path, "<table><tr><td>" + far +
                                  "</td><td>P-0</td><td colspan=5000></td><td>图片</td></tr><tr>"
                                  "<td>" +
                                  kUrl + "</td><td>SKU-1</td></tr></table>");
         }},
        {"xml spreadsheet", "t.xls",
         [&](const TempDir&, const std::string& path) {
             // No cells lie between: ss:Index, counted from 1, places the keyword straight in
             // column 5,000.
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
             // GX is column 7 * 26 + 24 = 206, well past the tenth.
             write_xlsx(tmp, path,
                        "<row r=\"1\">" + inline_cell("A1", far) + inline_cell("B1", "P-0") +
                            inline_cell("GX1", "图片") + "</row><row r=\"2\">" +
                            inline_cell("A2", kUrl) + inline_cell("B2", "SKU-1") + "</row>");
         }},
    };
    expect_one_item(cases);
    // Seen at the level of rows: "a" takes column 1 and its span fills the other nine kept columns
    // with blanks, while "b", starting at column 1,000, leaves nothing behind.
    RowsSink html;
    read_html_table_bytes("<table><tr><td colspan=999>a</td><td colspan=999>b</td></tr></table>",
                          html);
    EXPECT_EQ(html.rows, (Rows{{"a", "", "", "", "", "", "", "", "", ""}}));
}

namespace {

const std::string kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// A relationships part of one relationship to `target`.
std::string one_rel(const std::string& type, const std::string& target) {
    // The id is fixed as rId1, which is why the drawings, cell pictures and rich-value
    // relationships built below all refer to rId1.
    return "<Relationships><Relationship Id=\"rId1\" Type=\"" + kRel + "/" + type + "\" Target=\"" +
           target + "\"/></Relationships>";
}

// A picture table: "货号" and "图片" over the rows `rows`, with `sheet_end` after sheetData (a
// drawing) and the further parts (name, content) given; zipped by Python's zipfile.
void write_picture_book(const TempDir& tmp, const std::string& path, const std::string& rows,
                        const std::string& sheet_end,
                        std::vector<std::pair<std::string, std::string>> parts) {
    // `parts` is taken by value so that the fixed parts can be added to the case's own. A case
    // must not bring a part of the same name, as the archive would then hold it twice.
    parts.emplace_back("xl/workbook.xml", "<workbook xmlns:r=\"" + kRel +
                                              "\"><sheets><sheet r:id=\"rId1\"/></sheets>"
                                              "</workbook>");
    // Cell images are named here, and a drawing in the sheet's relationships below, even for cases
    // that supply no such part, so those relationships may lead nowhere.
    parts.emplace_back("xl/_rels/workbook.xml.rels",
                       "<Relationships><Relationship Id=\"rId1\" Type=\"" + kRel +
                           "/worksheet\" Target=\"worksheets/sheet1.xml\"/><Relationship "
                           "Id=\"rId2\" Type=\"" +
                           kRel + "/cellimages\" Target=\"cellimages.xml\"/></Relationships>");
    // Row 1 is the header, SKUs in column A and pictures in column B, so a case's rows start at 2
    // and its pictures belong in B.
    parts.emplace_back("xl/worksheets/sheet1.xml",
                       "<worksheet xmlns:r=\"" + kRel + "\"><sheetData><row r=\"1\">" +
                           inline_cell("A1", "货号") + inline_cell("B1", "图片") + "</row>" + rows +
                           "</sheetData>" + sheet_end + "</worksheet>");
    parts.emplace_back("xl/worksheets/_rels/sheet1.xml.rels",
                       one_rel("drawing", "../drawings/drawing1.xml"));
    // Only the eight bytes of the PNG signature: the tests look at which part a cell leads to, not
    // at an image.
    parts.emplace_back("xl/media/image1.png", "\x89PNG\r\n\x1A\n");
    std::string script =
        "import zipfile,sys\nwith zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // Contents go to flat files part0, part1 and so on, since part names contain folders; the
        // script gives each its real name inside the archive. Those names are put in single-quoted
        // Python strings, so they may hold no quote or backslash.
        write_file(tmp.file("part" + std::to_string(i)), parts[i].second);
        script += "    z.write('part" + std::to_string(i) + "', '" + parts[i].first + "')\n";
    }
    write_file(tmp.file("pack.py"), script);
    // The script opens its inputs by relative name and therefore needs the `cd`. Folder and path
    // reach the shell unquoted, so they must be free of blanks.
    ASSERT_EQ(run_command("cd " + tmp.str() + " && " KESTROVA_PYTHON " pack.py " + path), 0);
}

// A drawing's one-cell anchor of a 20-pixel picture at the top left of the cell (row, col from
// 0), with `pictures` pictures of image1 in a group.
std::string anchor(int row, int col, int pictures = 1) {
    // Extents are in EMU, 9,525 to a pixel at 96 dpi: 190500 / 9525 = 20. Zero offsets put the
    // picture's corner exactly on the cell's.
    std::string a = "<xdr:oneCellAnchor><xdr:from><xdr:col>" + std::to_string(col) +
                    "</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>" + std::to_string(row) +
                    "</xdr:row><xdr:rowOff>0</xdr:rowOff></xdr:from>"
                    "<xdr:ext cx=\"190500\" cy=\"190500\"/><xdr:grpSp>";
    for (int i = 0; i < pictures; ++i)
        a += "<xdr:pic><xdr:blipFill><a:blip r:embed=\"rId1\"/></xdr:blipFill></xdr:pic>";
    return a + "</xdr:grpSp></xdr:oneCellAnchor>";
}

std::string drawing(const std::string& anchors) {
    return "<xdr:wsDr xmlns:xdr=\"d\" xmlns:a=\"a\" xmlns:r=\"" + kRel + "\">" + anchors +
           "</xdr:wsDr>";
}

// The rich-value parts: `values` value metadata records, rich values and relationships, each
// record i leading to rich value i and relationship i; every relationship names image1.
std::vector<std::pair<std::string, std::string>> rich_parts(int values,
                                                            const std::string& first_value) {
    // The links run from cell to image like this: vm="1" on the cell counts from 1 and means the
    // first value metadata record; its v="0" names the first <bk> of the future metadata, whose
    // i="0" names the first rich value; that value's <v>0</v> names the first relationship, and
    // its rId1 leads to image1.
    std::string meta =
        "<metadata><metadataTypes><metadataType name=\"XLRICHVALUE\"/>"
        "</metadataTypes><futureMetadata name=\"XLRICHVALUE\">";
    std::string vm = "<valueMetadata>";
    // Rich value 0 is the caller's, as the one a case's cell uses and may want misshapen; the loop
    // therefore starts its own at 1, which keeps positions and numbers in step.
    std::string rv = "<rvData>" + first_value;
    std::string rel = "<richValueRels xmlns:r=\"" + kRel + "\">";
    for (int i = 0; i < values; ++i) {
        meta += "<bk><extLst><ext><xlrd:rvb xmlns:xlrd=\"x\" i=\"" + std::to_string(i) +
                "\"/></ext></extLst></bk>";
        vm += "<bk><rc t=\"1\" v=\"" + std::to_string(i) + "\"/></bk>";
        if (i > 0)
            rv += "<rv s=\"0\"><v>" + std::to_string(i) + "</v></rv>";
        rel += "<rel r:id=\"rId1\"/>";
    }
    return {{"xl/metadata.xml", meta + "</futureMetadata>" + vm + "</valueMetadata></metadata>"},
            {"xl/richData/rdrichvalue.xml", rv + "</rvData>"},
            {"xl/richData/rdrichvaluestructure.xml",
             "<rvStructures><s t=\"_localImage\"><k n=\"_rvRel:LocalImageIdentifier\"/></s>"
             "</rvStructures>"},
            {"xl/richData/richValueRel.xml", rel + "</richValueRels>"},
            {"xl/richData/_rels/richValueRel.xml.rels", one_rel("image", "../media/image1.png")}};
}

}  // namespace

// Picture parts that hold far more than the cells use, or nest what never nests: the table's
// pictures come out as they would without the rest, and pictures past the 16 kept on one cell
// are counted.
TEST(HostileTables, PicturePartsGiveOnlyWhatTheCellsUse) {
    // B2 is absent, so a picture for this SKU can come only from a drawing anchored there.
    const std::string sku_row = "<row r=\"2\">" + inline_cell("A2", "SKU-1") + "</row>";
    // An embedded picture has its part name where a URL would stand.
    const DownloadItem one{"xl/media/image1.png", "SKU-1", ItemSource::Picture};
    std::string far_anchors;
    // Each round adds two anchors that must give nothing: one on the SKU's row but in the 31st
    // column, one in the picture column on rows 6 to 20,005, which have no values.
    for (int i = 0; i < 20000; ++i)
        far_anchors += anchor(1, 30) + anchor(5 + i, 1);
    std::string cell_images =
        "<etc:cellImages xmlns:etc=\"e\" xmlns:xdr=\"d\" xmlns:a=\"a\" "
        "xmlns:r=\"" +
        kRel + "\">";
    // The ids run from ID_0 to ID_49999, and the case's formula asks for the last, so stopping
    // early in the list would miss the picture that is used.
    for (int i = 0; i < 50000; ++i) {
        cell_images += "<etc:cellImage><xdr:pic><xdr:nvPicPr><xdr:cNvPr name=\"ID_" +
                       std::to_string(i) +
                       "\"/></xdr:nvPicPr><xdr:blipFill><a:blip r:embed=\"rId1\"/>"
                       "</xdr:blipFill></xdr:pic></etc:cellImage>";
    }
    cell_images += "</etc:cellImages>";
    struct PictureCase {
        const char* name;
        std::string rows;
        std::string sheet_end;
        std::vector<std::pair<std::string, std::string>> parts;
        std::vector<DownloadItem> items;
        // How many pictures the read must report as left out.
        std::size_t ignored;
    };
    // A picture placed in a cell: the cell itself holds only the error text, and vm="1" starts the
    // chain that rich_parts builds.
    const std::string rich_row = "<row r=\"2\">" + inline_cell("A2", "SKU-1") +
                                 "<c r=\"B2\" t=\"e\" vm=\"1\"><v>#VALUE!</v></c></row>";
    // The 20 pictures come as groups of 12 and 8 in two anchors on B2, so the limit has to hold
    // for the cell, not the anchor: 16 items stay and 20 - 16 = 4 are reported. The other cases
    // expect one item and 0 ignored, so unused or misplaced pictures do not count as ignored.
    const std::vector<PictureCase> cases = {
        {"a rich value opened inside a value's text",
         rich_row,
         "",
         rich_parts(1, "<rv s=\"0\"><v>0<rv s=\"0\"/>X</v></rv>"),
         {one},
         0},
        {"100,000 value metadata records and rich values past the cell's",
         rich_row,
         "",
         rich_parts(100000, "<rv s=\"0\"><v>0</v></rv>"),
         {one},
         0},
        {"50,000 cell pictures that no cell names",
         "<row r=\"2\">" + inline_cell("A2", "SKU-1") +
             "<c r=\"B2\" t=\"str\"><f>_xlfn.DISPIMG(\"ID_49999\",1)</f><v></v></c></row>",
         "",
         {{"xl/cellimages.xml", cell_images},
          {"xl/_rels/cellimages.xml.rels", one_rel("image", "media/image1.png")}},
         {one},
         0},
        {"20 pictures on one cell",
         sku_row,
         "<drawing r:id=\"rId1\"/>",
         {{"xl/drawings/drawing1.xml", drawing(anchor(1, 1, 12) + anchor(1, 1, 8))},
          {"xl/drawings/_rels/drawing1.xml.rels", one_rel("image", "../media/image1.png")}},
         std::vector<DownloadItem>(16, one),
         4},
        {"40,000 anchors right of the kept columns or on rows without values",
         sku_row,
         "<drawing r:id=\"rId1\"/>",
         {{"xl/drawings/drawing1.xml", drawing(anchor(1, 1) + far_anchors)},
          {"xl/drawings/_rels/drawing1.xml.rels", one_rel("image", "../media/image1.png")}},
         {one},
         0},
    };
    for (const PictureCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const std::string path = tmp.file("t.xlsx");
        write_picture_book(tmp, path, c.rows, c.sheet_end, c.parts);
        const TableRead read = DataParser::read_table(path);
        EXPECT_EQ(without_rows(read.items), c.items);
        EXPECT_EQ(read.ignored_pictures, c.ignored);
    }
}

// An image part of a compressed format whose bytes pass 100 times its stored size and 1 MiB is
// refused as the bytes pass, before they are handed on; formats that deflate far are read whole.
TEST(HostileTables, ImagePartsInflatingFarPastTheirSizeAreRefused) {
    struct ImageCase {
        const char* name;
        // Pasted into the script as it stands, so its backslashes are doubled here and Python
        // resolves the escapes.
        const char* head;  // Python bytes literal
        int zeros;
        bool refused;
    };
    // 16 MiB of zeros deflates to some thousandth of its size, far beyond 100 times, so the three
    // compressed formats are refused while BMP, being uncompressed, may shrink like that.
    // small.png inflates as steeply, but its 921,600 bytes stay under the 1,048,576 of 1 MiB.
    const ImageCase cases[] = {
        {"png.png", "b'\\x89PNG\\r\\n\\x1a\\n'", 16 << 20, true},
        {"jpeg.jpg", "b'\\xff\\xd8\\xff\\xe0'", 16 << 20, true},
        {"gif.gif", "b'GIF89a'", 16 << 20, true},
        {"bmp.bmp", "b'BM'", 16 << 20, false},
        {"small.png", "b'\\x89PNG\\r\\n\\x1a\\n'", 900 << 10, false},
    };
    TempDir tmp;
    std::string script =
        "import zipfile,sys\nwith zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n";
    for (const ImageCase& c : cases) {
        script += "    z.writestr('xl/media/" + std::string(c.name) + "', " + c.head + " + bytes(" +
                  std::to_string(c.zeros) + "))\n";
    }
    write_file(tmp.file("pack.py"), script);
    const std::string path = tmp.file("t.xlsx");
    ASSERT_EQ(run_command("cd " + tmp.str() + " && " KESTROVA_PYTHON " pack.py " + path), 0);
    // One package serves all the cases, so a refused part must leave it fit to read the next one.
    const ZipPackage pkg(path);
    for (const ImageCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string part = std::string("xl/media/") + c.name;
        std::uint64_t handed = 0;
        std::string error;
        try {
            // Counts what is handed on before a refusal as well, since `handed` lives outside the
            // try block.
            pkg.read(part, [&](std::string_view piece) { handed += piece.size(); });
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.refused ? "图片数据已损坏" : "");
        // The limit is the larger of the two bounds, so pieces may arrive before the refusal, but
        // not beyond it. A part that is accepted must arrive to its last declared byte.
        if (c.refused)
            EXPECT_LE(handed, std::max<std::uint64_t>(pkg.stored_size(part) * 100, 1 << 20));
        else
            EXPECT_EQ(handed, pkg.declared_size(part));
    }
}

// A start tag of more attributes than any element of a table has is refused as the bytes pass
// (the parser's own check of each against all before it is quadratic); '=' and '>' inside
// quoted values are no attributes.
TEST(HostileTables, StartTagsOfThousandsOfAttributesAreRefused) {
    // The names are numbered because a repeated attribute would make the XML ill-formed and fail
    // for another reason.
    const auto attributes = [](int n) {
        std::string a;
        for (int i = 0; i < n; ++i)
            a += " a" + std::to_string(i) + "=\"\"";
        return a;
    };
    struct AttributeCase {
        const char* name;
        std::string attrs;  // of the first row element
        bool refused;
    };
    // 999 attributes and the row's own r make exactly 1,000, which must pass. The second case has
    // two attributes with 9,000 signs in their values: counting '=' there would refuse it, and
    // taking a '>' for the tag's end would cut it short.
    const AttributeCase cases[] = {
        {"1,000 attributes with its r", attributes(999), false},
        {"values full of '=' and '>'",
         " x=\"" + repeat("=>", 3000) + "\" y='" + repeat("=", 3000) + "'", false},
        {"200,000 attributes", attributes(200000), true},
    };
    for (const AttributeCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const std::string path = tmp.file("t.xlsx");
        write_xlsx(tmp, path,
                   "<row r=\"1\"" + c.attrs + ">" + inline_cell("A1", "图片") +
                       inline_cell("B1", "SKU") + "</row><row r=\"2\">" + inline_cell("A2", kUrl) +
                       inline_cell("B2", "SKU-1") + "</row>");
        // The message is searched for the phrase, not compared whole, so that a failure for some
        // other cause does not pass as this refusal.
        if (c.refused)
            EXPECT_NE(parse_error_of(path).find("元素的属性过多"), std::string::npos);
        else
            EXPECT_EQ(items_in(path), kOneItem);
    }
}
