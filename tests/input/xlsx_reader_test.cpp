#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "input/data_parser.hpp"
#include "input/items_in.hpp"
#include "input/parse_error_of.hpp"
#include "input/xlsx/xlsx_reader.hpp"
#include "support/temp_dir.hpp"

using namespace kestrova;
using namespace kestrova::test;
using Rows = DataParser::Rows;
using Items = std::vector<DownloadItem>;

namespace {

// The rows read_xlsx gives, collected.
Rows read_xlsx_rows(const std::string& path) {
    RowsSink rows;
    read_xlsx(path, rows);
    return std::move(rows.rows);
}

std::string fixture(const std::string& name) {
    return data_path("input/fixtures/" + name);
}

const std::string kPrefix = "Excel文件解析失败: ";

// An item whose image is a picture of the workbook, at package part `part`.
DownloadItem picture(std::string part, std::string sku) {
    return DownloadItem{std::move(part), std::move(sku), ItemSource::Picture};
}

// Packs sst.xml and sheet.xml of the current folder into a package of one sheet.
const char* const kOneSheetPackage =
    "import zipfile,sys\n"
    "rel = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships'\n"
    "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
    "    z.writestr('xl/workbook.xml', '<workbook xmlns:r=\"%s\"><sheets>"
    "<sheet r:id=\"rId1\"/></sheets></workbook>' % rel)\n"
    "    z.writestr('xl/_rels/workbook.xml.rels', '<Relationships>"
    "<Relationship Id=\"rId1\" Type=\"%s/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
    "<Relationship Id=\"rId2\" Type=\"%s/sharedStrings\" Target=\"sharedStrings.xml\"/>"
    "</Relationships>' % (rel, rel))\n"
    "    z.write('sst.xml', 'xl/sharedStrings.xml')\n"
    "    z.write('sheet.xml', 'xl/worksheets/sheet1.xml')\n";

}  // namespace

// openpyxl: the second of three sheets is active, recorded only as workbookView activeTab;
// part targets are absolute; all strings are inline; the table starts at column C.
TEST(XlsxReader, OpenpyxlActiveSheetAbsoluteTargetsInlineStrings) {
    const Rows expected = {
        {"", "", "图片链接", "SKU编码", "价格"},
        {"", "", "https://img.example.com/a/10023.jpg", "10023", "12.5"},
        {"", "", "  https://img.example.com/a/ab-7.png", "AB-7", "0.1"},
        {"", "", "", "   ", ""},  // a blank text alone lets its row in
        {"", "", "https://img.example.com/a/formula.jpg", "", ""},  // formula, no stored result
        {"", "", "https://img.example.com/a/neg.jpg", "-42", "TRUE"},
    };
    EXPECT_EQ(read_xlsx_rows(fixture("openpyxl.xlsx")), expected);
    EXPECT_EQ(items_in(fixture("openpyxl.xlsx")),
              (Items{{"https://img.example.com/a/10023.jpg", "10023"},
                     {"https://img.example.com/a/ab-7.png", "AB-7"},
                     {"https://img.example.com/a/neg.jpg", "-42"}}));
}

// libxlsxwriter: shared and rich strings, formulas with stored number and string results, a
// date-styled number, the third sheet active; the same rows again in constant-memory mode,
// which writes inline strings.
TEST(XlsxReader, XlsxwriterSharedRichAndInlineStrings) {
    const Rows expected = {
        {"SKU", "Image URL", "Note"},
        {"XW-001", "https://img.example.com/xw/1.jpg", "1.5"},
        {"粗体-plain", "https://img.example.com/xw/2.jpg", "1e+20"},
        {"20034", "https://img.example.com/xw/3.jpg", "45356.57326388889"},
        {"XW-004", "https://img.example.com/xw/4.jpg", "FALSE"},
    };
    for (const char* name : {"xlsxwriter.xlsx", "xlsxwriter_inline.xlsx"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(read_xlsx_rows(fixture(name)), expected);
        EXPECT_EQ(items_in(fixture(name)).size(), 4u);
    }
}

// LibreOffice: stored results of string, number, boolean and error formulas; rich text.
TEST(XlsxReader, LibreOfficeFormulaResults) {
    const Rows expected = {
        {"商品名称", "图片网址", "备注"},
        {"LO-001", "https://img.example.com/lo/cup.jpg", "2"},
        {"红色盘子", "https://img.example.com/lo/plate.jpg", "TRUE"},
        {"42", "https://img.example.com/lo/num.jpg", "#N/A"},
        {"粗体-plain", "https://img.example.com/lo/rich.jpg", "0.25"},
    };
    EXPECT_EQ(read_xlsx_rows(fixture("libreoffice.xlsx")), expected);
    EXPECT_EQ(items_in(fixture("libreoffice.xlsx")),
              (Items{{"https://img.example.com/lo/cup.jpg", "LO-001"},
                     {"https://img.example.com/lo/plate.jpg", "红色盘子"},
                     {"https://img.example.com/lo/num.jpg", "42"},
                     {"https://img.example.com/lo/rich.jpg", "粗体-plain"}}));
}

// LibreOffice escapes the underscore of text that looks like an escaped character, in shared
// strings and in a formula's stored result ("X_x005F_x0041_Y"); it comes back as typed.
TEST(XlsxReader, LibreOfficeEscapedUnderscore) {
    EXPECT_EQ(read_xlsx_rows(fixture("libreoffice_escapes.xlsx")),
              (Rows{{"图片链接", "SKU", "公式"},
                    {"https://img.example.com/lo/esc.jpg", "X_x0041_Y", "F_x0041_Z"}}));
    EXPECT_EQ(items_in(fixture("libreoffice_escapes.xlsx")),
              (Items{{"https://img.example.com/lo/esc.jpg", "X_x0041_Y"}}));
}

// Hand-written package: prefixed elements, cells without references, phonetic runs left out,
// "../" targets, no workbookView, and a stray value in the very last cell of the sheet, which
// makes every row as long as the sheet's limit (counted up to the kept columns).
TEST(XlsxReader, HandWrittenPackage) {
    const Rows rows = read_xlsx_rows(fixture("handmade.xlsx"));
    ASSERT_EQ(rows.size(), 4u);
    ASSERT_EQ(rows[0].size(), 10u);
    EXPECT_EQ(Rows::value_type(rows[0].begin(), rows[0].begin() + 4),
              (Rows::value_type{"图片链接", "型号", "2024-03-05T13:45:30", ""}));
    EXPECT_EQ(rows[1][0], " https://img.example.com/h/1.jpg ");
    EXPECT_EQ(rows[1][1], "7");
    EXPECT_EQ(rows[1][2], "#DIV/0!");
    EXPECT_EQ(rows[2][0], "https://img.example.com/h/2.jpg");
    EXPECT_EQ(rows[2][1], "A&B");
    EXPECT_EQ(items_in(fixture("handmade.xlsx")),
              (Items{{"https://img.example.com/h/1.jpg", "7"},
                     {"https://img.example.com/h/2.jpg", "A&B"}}));
}

class XlsxErrors : public TempDirTest {};
class XlsxText : public TempDirTest {
  protected:
    // A package of one sheet, given its shared strings and rows; its path.
    std::string package(const std::string& sst, const std::string& rows) {
        write_file(tmp.file("sst.xml"), "<sst>" + sst + "</sst>");
        write_file(tmp.file("sheet.xml"),
                   "<worksheet><sheetData>" + rows + "</sheetData></worksheet>");
        write_file(tmp.file("make.py"), kOneSheetPackage);
        EXPECT_EQ(run_command("cd " + tmp.str() + " && " KESTROVA_PYTHON " make.py t.xlsx"), 0);
        return tmp.file("t.xlsx");
    }
    Rows rows_of(const std::string& sst, const std::string& rows) {
        return read_xlsx_rows(package(sst, rows));
    }
};

TEST_F(XlsxErrors, EachFailureCarriesThePrefixAndACause) {
    const std::string good = read_file(fixture("xlsxwriter.xlsx"));
    write_file(tmp.file("truncated.xlsx"), good.substr(0, good.size() / 2));
    std::string corrupt = good;  // the active sheet's deflate data damaged
    const std::size_t sheet = corrupt.find("xl/worksheets/sheet3.xml");
    ASSERT_NE(sheet, std::string::npos);
    for (std::size_t i = sheet + 40; i < sheet + 120; ++i)
        corrupt[i] = static_cast<char>(corrupt[i] ^ 0x5A);
    write_file(tmp.file("corrupt.xlsx"), corrupt);
    ASSERT_EQ(
        run_command("cd " + tmp.str() +
                    " && echo hi > a.txt && " KESTROVA_PYTHON
                    " -c \"import zipfile; zipfile.ZipFile('plain.xlsx','w').write('a.txt')\""),
        0);
    // The sheet part cut short between two rows, and right after an entity, re-zipped intact.
    const std::string cut =
        "import zipfile,sys\n"
        "src = zipfile.ZipFile(sys.argv[1]); name = 'xl/worksheets/sheet1.xml'\n"
        "for out, marker in (('cut_rows.xlsx', b'</row>'), ('cut_entity.xlsx', b'&quot;')):\n"
        "    with zipfile.ZipFile(out, 'w') as z:\n"
        "        for i in src.infolist():\n"
        "            data = src.read(i.filename)\n"
        "            if i.filename == name: data = data[:data.index(marker) + len(marker)]\n"
        "            z.writestr(i.filename, data)\n";
    write_file(tmp.file("cut.py"), cut);
    ASSERT_EQ(run_command("cd " + tmp.str() + " && " KESTROVA_PYTHON " cut.py " +
                          fixture("libreoffice.xlsx")),
              0);
    std::filesystem::create_directory(tmp.file("folder.xlsx"));
    // The same package with its parts encrypted, as an archiver with a password writes it.
    ASSERT_EQ(
        run_command("cd " + tmp.str() + " && mkdir enc && cd enc && unzip -q " +
                    fixture("libreoffice.xlsx") + " && zip -q -r -P secret ../encrypted.xlsx ."),
        0);

    const std::string not_zip =
        kPrefix + "文件不是有效的xlsx文件（无法按ZIP压缩包读取，文件可能已损坏或不是Excel文件）";
    struct Case {
        const char* name;
        std::string expected;  // whole text, or only the prefix when empty
    };
    const std::vector<Case> cases = {
        {"missing.xlsx", kPrefix + "No such file or directory: '" + tmp.file("missing.xlsx") + "'"},
        {"folder.xlsx", kPrefix + "Is a directory: '" + tmp.file("folder.xlsx") + "'"},
        {"truncated.xlsx", not_zip},
        {"corrupt.xlsx", kPrefix + "文件已损坏（工作簿的内容无法解压）"},
        {"cut_rows.xlsx", ""},
        {"cut_entity.xlsx", ""},
        {"plain.xlsx", kPrefix + "文件中没有工作簿内容（不是有效的xlsx文件）"},
        {"encrypted.xlsx",
         kPrefix + "文件设有打开密码，无法读取；请在Excel中取消密码后重新保存再试"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string err = parse_error_of(tmp.file(c.name));
        if (c.expected.empty()) {
            EXPECT_TRUE(err.starts_with(kPrefix)) << err;
            EXPECT_GT(err.size(), kPrefix.size());
        } else {
            EXPECT_EQ(err, c.expected);
        }
    }
}

// Characters escaped as "_xHHHH_" (a UTF-16 code unit) are decoded alike in shared strings,
// inline strings and the stored text results of formulas; anything short of an exact escape
// stays as it is.
TEST_F(XlsxText, EscapedCharactersAreDecodedInEveryText) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"CR_x000D_LF_x000A_TAB_x0009_", "CR\rLF\nTAB\t"},
        {"X_x005F_x0041_Y", "X_x0041_Y"},
        {"_x0041__x0042_", "AB"},
        {"_x00e9__x4E2D_", "é中"},
        {"_xD83D__xDE00_", "\U0001F600"},
        {"_xD83D_X", "_xD83D_X"},              // a lone surrogate
        {"_xDE00__xD83D_", "_xDE00__xD83D_"},  // a pair the wrong way round
        {"_x41_ _x004G_ _X0041_ x0041_ _x0041", "_x41_ _x004G_ _X0041_ x0041_ _x0041"},
        {"__x0041__", "_A_"},
        {"A&amp;_x0042_", "A&B"},  // text with an entity, which the parser hands over in pieces
        {"line\r\nbreak\rlone", "line\nbreak\nlone"},  // XML ends lines with LF alone
        {"kept&#13;&#10;", "kept\r\n"},                // unless they are written as references
    };
    std::string sst;
    std::string rows;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string& t = cases[i].first;
        const std::string r = std::to_string(i + 1);
        sst += "<si><t>" + t + "</t></si>";
        rows += "<row r=\"" + r + "\"><c r=\"A" + r + "\" t=\"s\"><v>" + std::to_string(i) +
                "</v></c><c r=\"B" + r + "\" t=\"inlineStr\"><is><t>" + t +
                "</t></is></c><c r=\"C" + r + "\" t=\"str\"><f>A" + r + "</f><v>" + t +
                "</v></c></row>";
    }
    // An escape split across rich-text runs, and one in a phonetic run, which is left out.
    const std::string rich =
        "<r><t>R_x00</t></r><r><rPr><b/></rPr><t>41_</t></r><rPh sb=\"0\" eb=\"1\"><t>_x0042_</t>"
        "</rPh>";
    sst += "<si>" + rich + "</si>";
    const std::string last = std::to_string(std::size(cases) + 1);
    rows += "<row r=\"" + last + "\"><c t=\"s\"><v>" + std::to_string(std::size(cases)) +
            "</v></c><c t=\"inlineStr\"><is>" + rich + "</is></c></row>";
    Rows expected;
    for (const auto& c : cases)
        expected.push_back({c.second, c.second, c.second});
    expected.push_back({"RA", "RA", ""});
    EXPECT_EQ(rows_of(sst, rows), expected);
}

// Numbers as stored, in the text forms the binary workbook reader shares: below 2^53 as
// ever, at and above it in scientific form, so that no digit beyond the stored precision
// appears.
TEST_F(XlsxText, NumberTexts) {
    const std::pair<const char*, const char*> cases[] = {
        {"12345", "12345"},
        {"-42", "-42"},
        {" 1.50 ", "1.5"},
        {"0.1", "0.1"},
        {"1E-7", "1e-07"},
        {"45356.573263888891", "45356.57326388889"},
        {"1000000000000000.5", "1000000000000000.5"},
        {"9007199254740991", "9007199254740991"},
        {"9007199254740992", "9.007199254740992e+15"},
        {"-9007199254740993", "-9.007199254740992e+15"},
        {"1.234567890123457E+19", "1.234567890123457e+19"},
        {"12345678901234567890", "1.2345678901234567e+19"},
        {"1e20", "1e+20"},
        {"-1e300", "-1e+300"},
        {"12abc", "12abc"},
    };
    std::string rows;
    Rows expected;
    for (const auto& [stored, text] : cases) {
        rows += std::string("<row><c><v>") + stored + "</v></c></row>";
        expected.push_back({text});
    }
    EXPECT_EQ(rows_of("", rows), expected);
}

// A shared string used in every row is held once by the items, however long a cell's text is.
TEST_F(XlsxText, RepeatedSharedStringIsHeldOnce) {
    std::string rows;
    for (int i = 0; i < 8; ++i)
        rows += "<row><c t=\"inlineStr\"><is><t>https://img.example.com/" + std::to_string(i) +
                ".jpg</t></is></c><c t=\"s\"><v>0</v></c></row>";
    package("<si><t>" + std::string(32767, 'S') + "</t></si>", rows);
    const Items items = items_in(tmp.file("t.xlsx"));
    ASSERT_EQ(items.size(), 8u);
    for (const DownloadItem& item : items) {
        EXPECT_EQ(item.sku.str(), std::string(32767, 'S'));
        EXPECT_EQ(&item.sku.str(), &items[0].sku.str());
    }
    EXPECT_EQ(items[7].url.str(), "https://img.example.com/7.jpg");
}

// Under a workbook's name the content decides: renamed packages, tab-separated text in any of
// the encodings, "Unicode text" exports; what is not a table is refused with a cause.
TEST_F(XlsxErrors, ContentDecidesUnderWorkbookNames) {
    const std::string url = "https://img.example.com/t/1.jpg";
    const Items one{{url, "T-1"}};
    write_file(tmp.file("renamed.xls"), read_file(fixture("xlsxwriter.xlsx")));
    // GBK: 图片链接 / 货号, a comma inside a quoted field does not make it comma-separated.
    write_file(
        tmp.file("gbk.xls"),
        "\xCD\xBC\xC6\xAC\xC1\xB4\xBD\xD3\t\xBB\xF5\xBA\xC5\t\"a,b\"\r\n" + url + "\tT-1\tx\r\n");
    write_file(tmp.file("comma.xlsx"), "url,sku\n" + url + ",T-1\n");
    write_file(tmp.file("empty.xlsx"), "");
    // UTF-16LE with its byte-order mark, tabs and CR LF, as a spreadsheet program exports it.
    std::string utf16 = "\xFF\xFE";
    for (char c : "sku\turl\r\nT-1\t" + url + "\r\n") {
        utf16 += c;
        utf16 += '\0';
    }
    write_file(tmp.file("unicode.txt"), utf16);
    write_file(tmp.file("unicode.xls"), utf16);
    write_file(tmp.file("page.xls"),
               "\xEF\xBB\xBF\n  <!DOCTYPE HTML><html><table><tr><th>sku</th><th>url</th>"
               "</tr><tr><td>T-1</td><td>" +
                   url + "</td></tr></table></html>");
    const std::string ss_head =
        "<?xml version=\"1.0\"?>\n<Workbook "
        "xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\">";
    write_file(tmp.file("ss.xls"),
               ss_head +
                   "<Worksheet><Table><Row><Cell><Data>sku</Data></Cell><Cell><Data>url</Data>"
                   "</Cell></Row><Row><Cell><Data>T-1</Data></Cell><Cell><Data>" +
                   url + "</Data></Cell></Row></Table></Worksheet></Workbook>");
    write_file(tmp.file("ss_empty.xls"), ss_head + "</Workbook>");
    write_file(tmp.file("binary.xlsx"), std::string("\177ELF\0\0\1", 7));
    write_file(tmp.file("odd.txt"), std::string("\xFF\xFE\x41", 3));

    EXPECT_EQ(items_in(tmp.file("renamed.xls")).size(), 4u);
    for (const char* name :
         {"gbk.xls", "comma.xlsx", "unicode.txt", "unicode.xls", "page.xls", "ss.xls"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(items_in(tmp.file(name)), one);
    }
    EXPECT_TRUE(items_in(tmp.file("empty.xlsx")).empty());
    EXPECT_EQ(parse_error_of(tmp.file("ss_empty.xls")), kPrefix + "XML电子表格中没有工作表");
    EXPECT_EQ(parse_error_of(tmp.file("binary.xlsx")),
              kPrefix + "文件不是Excel工作簿（xlsx或xls），也不是文本表格");
    EXPECT_EQ(parse_error_of(tmp.file("odd.txt")), "无法解析CSV文件编码");
}

// No cell holds an address as text: the sheet is read again for its hyperlinks (openpyxl) and
// for HYPERLINK and IMAGE formulas of a literal address (XlsxWriter). Links inside the
// workbook, mail links and computed addresses give no item.
TEST(XlsxReader, LinksAndLinkFormulasStandForCellsWhenNoCellHoldsAUrl) {
    const auto linked = [](std::string url, std::string sku) {
        return DownloadItem{std::move(url), std::move(sku), ItemSource::Link};
    };
    const std::string o = "https://img.example.com/o/";
    EXPECT_EQ(items_in(fixture("openpyxl_links.xlsx")),
              (Items{linked(o + "1.jpg", "OP-1"), linked(o + "4.png", "OP-4"),
                     linked(o + "5.jpg", "OP-5")}));
    const std::string x = "https://img.example.com/x/";
    EXPECT_EQ(items_in(fixture("xlsxwriter_links.xlsx")),
              (Items{linked(x + "1.jpg", "红色连衣裙"), linked(x + "2.png", "蓝色衬衫"),
                     linked(x + "\"4\".gif", "黑色外套")}));
}

// Links and pictures are read in the same pass as the texts. A part that only they need is
// read only when no cell holds an address: then its damage fails the table with its cause, as
// any damaged part does; a table of addresses never opens it.
TEST_F(XlsxErrors, ADamagedDrawingFailsATableOfPicturesOnly) {
    const std::string cut =
        "import zipfile,sys\n"
        "src = zipfile.ZipFile(sys.argv[1])\n"
        "for out, url in (('pictures.xlsx', b''), ('addresses.xlsx',\n"
        "        b'<c r=\"B2\" "
        "t=\"inlineStr\"><is><t>https://img.example.com/1.jpg</t></is></c>')):\n"
        "    with zipfile.ZipFile(out, 'w') as z:\n"
        "        for i in src.infolist():\n"
        "            data = src.read(i.filename)\n"
        "            if i.filename == 'xl/drawings/drawing1.xml': data = data[:len(data) // 2]\n"
        "            if i.filename == 'xl/worksheets/sheet1.xml':\n"
        "                data = data.replace(b'OP-1</t></is></c>', b'OP-1</t></is></c>' + url)\n"
        "            z.writestr(i.filename, data)\n";
    write_file(tmp.file("cut.py"), cut);
    ASSERT_EQ(run_command("cd " + tmp.str() + " && " KESTROVA_PYTHON " cut.py " +
                          fixture("openpyxl_pictures.xlsx")),
              0);
    EXPECT_THAT(parse_error_of(tmp.file("pictures.xlsx")),
                ::testing::StartsWith(kPrefix + "工作簿内容损坏: "));
    const TableRead read = DataParser::read_table(tmp.file("addresses.xlsx"));
    EXPECT_EQ(read.items, (Items{{"https://img.example.com/1.jpg", "OP-1", ItemSource::Url, 2}}));
    ASSERT_EQ(read.skipped.size(), 1u);
    EXPECT_EQ(read.skipped[0].row, 3u);
}

// A sheet whose cells hold addresses gives exactly the items it gives without links.
TEST_F(XlsxText, UrlTextsWinOverLinkFormulas) {
    const std::string path =
        package("",
                "<row r='1'><c r='A1' t='inlineStr'><is><t>https://img.example.com/t.jpg</t>"
                "</is></c><c r='B1' t='str'><f>HYPERLINK(\"https://img.example.com/f.jpg\","
                "\"T-1\")</f><v>T-1</v></c></row>");
    EXPECT_EQ(items_in(path), (Items{{"https://img.example.com/t.jpg", "T-1"}}));
}

// Floating pictures: each belongs to the cell holding most of it (XlsxWriter's second picture
// starts in the row above), several on one cell are several items in anchor order, and
// one-cell anchors (openpyxl) are placed by their extent.
TEST(XlsxReader, FloatingPicturesBelongToTheCellHoldingMostOfThem) {
    const auto pic = [](const std::string& name, std::string sku) {
        return picture("xl/media/" + name, std::move(sku));
    };
    EXPECT_EQ(
        items_in(fixture("xlsxwriter_pictures.xlsx")),
        (Items{pic("image1.png", "XP-1"), pic("image2.jpeg", "XP-2"), pic("image3.gif", "XP-3"),
               pic("image4.png", "XP-3"), pic("image5.bmp", "XP-4")}));
    EXPECT_EQ(items_in(fixture("openpyxl_pictures.xlsx")),
              (Items{pic("image1.png", "OP-1"), pic("image2.gif", "OP-2")}));
    // A web page's images, embedded by LibreOffice over rows it made tall enough for them.
    EXPECT_EQ(items_in(fixture("libreoffice_pictures.xlsx")),
              (Items{pic("image1.png", "LO-1"), pic("image2.gif", "LO-2")}));
}

// Pictures placed in cells as WPS keeps them: a DISPIMG formula names a picture of
// xl/cellimages.xml. An id the part does not hold gives an item with no image, which fails
// alone when it is saved.
TEST(XlsxReader, CellPicturesNamedByDispimgFormulas) {
    EXPECT_EQ(items_in(fixture("wps_cell_pictures.xlsx")),
              (Items{picture("xl/media/image1.png", "WPS-1"),
                     picture("xl/media/image2.jpeg", "WPS-2"), picture("", "WPS-3")}));
}

// Pictures placed in cells as Excel keeps them, through the value metadata and the rich data
// parts: the image key found by its position in each structure; an index that leads nowhere
// gives an item with no image; a rich value without an image key is no picture.
TEST(XlsxReader, CellPicturesBoundToRichValues) {
    EXPECT_EQ(items_in(fixture("excel_cell_pictures.xlsx")),
              (Items{picture("xl/media/image1.png", "XL-1"),
                     picture("xl/media/image2.jpeg", "XL-2"), picture("", "XL-3")}));
}
