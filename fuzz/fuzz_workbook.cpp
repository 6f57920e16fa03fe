// The workbook path of DataParser: parse_file on a ".xlsx" or ".xls" file. Half of the inputs
// are taken as the file's bytes as they are (zip damage, compound files, text); the
// other half are the XML parts of a workbook, packed here into a valid stored zip so that the
// mutations reach the XML readers. Parts, separated by "\n#PART\n": the sheet, the shared
// strings, the workbook, the workbook's relationships, and then, where given, the parts that
// lead to pictures (see kPictureParts).

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "input/data_parser.hpp"
#include "input/table_kind.hpp"
#include "input/xlsx/xlsx_reader.hpp"
#include "item_checks.hpp"
#include "zip_writer.hpp"

using namespace kestrova;

namespace {

constexpr std::string_view kContentTypes =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
    R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
    R"(<Default Extension="xml" ContentType="application/xml"/>)"
    R"(<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>)"
    R"(</Types>)";

constexpr std::string_view kRootRels =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/>)"
    R"(</Relationships>)";

constexpr std::string_view kWorkbook =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
    R"(<sheets><sheet name="Sheet1" sheetId="1" r:id="rId1"/></sheets></workbook>)";

constexpr std::string_view kWorkbookRels =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>)"
    R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/>)"
    R"(</Relationships>)";

// The parts from the fifth on: where a sheet's drawing, the cell pictures and the rich values are
// found, with one image that every relationship may name.
constexpr std::array<std::string_view, 10> kPictureParts = {
    "xl/worksheets/_rels/sheet1.xml.rels", "xl/drawings/drawing1.xml",
    "xl/drawings/_rels/drawing1.xml.rels", "xl/cellimages.xml",
    "xl/_rels/cellimages.xml.rels",        "xl/metadata.xml",
    "xl/richData/rdrichvalue.xml",         "xl/richData/rdrichvaluestructure.xml",
    "xl/richData/richValueRel.xml",        "xl/richData/_rels/richValueRel.xml.rels",
};

std::string pack_workbook(std::string_view parts_text) {
    const std::vector<std::string_view> parts = fuzz::split(parts_text, "\n#PART\n");
    auto part = [&](std::size_t i, std::string_view fallback) {
        return i < parts.size() ? parts[i] : fallback;
    };
    fuzz::ZipWriter zip;
    zip.add("[Content_Types].xml", kContentTypes);
    zip.add("_rels/.rels", kRootRels);
    zip.add("xl/worksheets/sheet1.xml", part(0, ""));
    zip.add("xl/sharedStrings.xml", part(1, "<sst/>"));
    zip.add("xl/workbook.xml", part(2, kWorkbook));
    zip.add("xl/_rels/workbook.xml.rels", part(3, kWorkbookRels));
    for (std::size_t i = 0; i < kPictureParts.size() && 4 + i < parts.size(); ++i)
        zip.add(kPictureParts[i], parts[4 + i]);
    if (parts.size() > 4)
        zip.add("xl/media/image1.png", "\x89PNG\r\n\x1A\n");
    return zip.finish();
}

// A read that asks for the links and pictures, as the item read does while no text gives an
// item: the parts that hold them are read too, and their damage fails it.
class LinkedRead : public TableRows, private RowConsumer {
  public:
    LinkedRead() : TableRows(static_cast<RowConsumer&>(*this)) {}

  private:
    void row(const TableRow&) override {}
    void restart() override {}
    bool wants_links() const override { return true; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const unsigned mode = data[0];
    const std::string_view rest = fuzz::as_text(data + 1, size - 1);
    const std::string bytes = (mode & 1) ? pack_workbook(rest) : std::string(rest);
    const std::string path = fuzz::write_scratch_file((mode & 2) ? "book.xls" : "book.xlsx", bytes);

    // The reader on its own, then the whole path; both must agree on success: the whole path
    // reads the parts of links and pictures only while no text gives an item, so it succeeds
    // where the rows can be read and fails only where the read of every part fails.
    RowsSink sink;
    bool readable = true;
    try {
        read_xlsx(path, sink);
    } catch (const std::exception&) {
        readable = false;
    }
    bool readable_with_links = readable;
    if (readable) {
        try {
            LinkedRead linked;
            read_xlsx(path, linked);
        } catch (const std::exception&) {
            readable_with_links = false;
        }
    }
    const DataParser::Rows& rows = sink.rows;
    const bool far_header = sink.far_header;

    // Other content under a workbook's name goes to its own reader.
    const bool package = table_kind(bytes) == TableKind::Zip;
    try {
        const auto items = DataParser::parse_file(path);
        if (!package)
            return 0;
        FUZZ_CHECK(readable);
        for (std::size_t r = 1; r < rows.size(); ++r)
            FUZZ_CHECK(rows[r].size() <= kDetectColumns);
        fuzz::check_columns(rows);
        fuzz::check_items(rows, items);
        // The kept rows lose a header keyword right of the kept columns. Items from links
        // and pictures come only where the texts give none.
        const auto texts = DataParser::extract_data(rows);
        if (items.empty() || items.front().source == ItemSource::Url) {
            if (!far_header)
                FUZZ_CHECK(fuzz::without_rows(texts) == fuzz::without_rows(items));
        } else {
            FUZZ_CHECK(texts.empty() || far_header);
        }
    } catch (const ParseError& e) {
        FUZZ_CHECK(!readable_with_links || !package);
        const std::string_view what = e.what();
        constexpr std::string_view prefix = "Excel文件解析失败: ";
        FUZZ_CHECK(what.starts_with(prefix));
        FUZZ_CHECK(what.size() > prefix.size());
    }
    return 0;
}
