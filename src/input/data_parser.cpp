/*
 * Turns a table file into download items by picking a reader and letting it push rows into an
 * ItemCollector. The file name chooses between the workbook and CSV routes; on the workbook route
 * the leading bytes then choose the reader. Each call builds its own collector and calls finish()
 * only once the rows are in, so a reader that throws yields no partial list. The row-list
 * functions apply the same collector and column detection to rows already in memory.
 */
#include "input/data_parser.hpp"

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "common/path_ext.hpp"
#include "common/text.hpp"
#include "input/html/html_table_reader.hpp"
#include "input/rows/item_collector.hpp"
#include "input/table_kind.hpp"
#include "input/text/csv_reader.hpp"
#include "input/xls/xls_reader.hpp"
#include "input/xlsx/xlsx_reader.hpp"
#include "input/xml2003/xml_spreadsheet_reader.hpp"

namespace kestrova {

std::vector<DownloadItem> DataParser::parse_file(const std::string& path) {
    return read_table(path).items;
}

TableRead DataParser::read_table(const std::string& path, const ColumnOverride& columns) {
    const std::string ext = to_lower(path_extension(path));
    // Lower-casing makes "A.XLSX" take the workbook route; a name with another extension, or none,
    // is read as CSV.
    if (ext == ".xlsx" || ext == ".xls")
        return read_excel(path, columns);
    return read_csv_table(path, columns);
}

namespace {

// A workbook's name says little about its content: web back-ends write HTML tables and text
// under it, and renamed packages are common. The content decides.
TableRead read_workbook(const std::string& path, const ColumnOverride& columns) {
    ItemCollector collector(columns);
    switch (table_kind(read_file_start(path, kSniffBytes))) {
        case TableKind::Zip:
            read_xlsx(path, collector);
            break;
        case TableKind::Compound:
            read_xls(path, collector);
            break;
        case TableKind::Html:
            read_html_table(path, collector);
            break;
        case TableKind::XmlSpreadsheet:
            read_xml_spreadsheet(path, collector);
            break;
        case TableKind::Text:
            try {
                read_text_table(path, collector, true);
            } catch (const UnknownEncoding&) {
                // read_excel catches this and puts its prefix in front, so the user sees
                // "Excel文件解析失败: 文件不是Excel工作簿，也不是可识别编码的文本表格".
                throw std::runtime_error("文件不是Excel工作簿，也不是可识别编码的文本表格");
            }
            break;
        case TableKind::Other:
            throw std::runtime_error("文件不是Excel工作簿（xlsx或xls），也不是文本表格");
    }
    return collector.finish();
}

}  // namespace

std::vector<DownloadItem> DataParser::_parse_excel(const std::string& path) {
    return read_excel(path, {}).items;
}

TableRead DataParser::read_excel(const std::string& path, const ColumnOverride& columns) {
    try {
        // The collector's finish() runs inside this try as well, so its failures are reported the
        // same way as a reader's.
        return read_workbook(path, columns);
    } catch (const ColumnChoiceError&) {
        // Must stay ahead of the general handler, which would turn a wrong column choice into a
        // ParseError that callers could not tell from an unreadable file.
        throw;
    } catch (const std::exception& e) {
        std::string cause = e.what();
        if (cause.empty())
            cause = "文件无法读取";
        // The fallback cause keeps the message from ending at the colon.
        throw ParseError("Excel文件解析失败: " + cause);
    }
}

std::vector<DownloadItem> DataParser::_parse_csv(const std::string& path) {
    return read_csv_table(path, {}).items;
}

TableRead DataParser::read_csv_table(const std::string& path, const ColumnOverride& columns) {
    ItemCollector collector(columns);
    // Nothing is caught here: errors reach the caller without the Excel prefix.
    read_csv(path, collector);
    return collector.finish();
}

std::vector<DownloadItem> DataParser::extract_data(const Rows& data) {
    ItemCollector collector;
    collector.begin(RowSource::Workbook);  // every row given enters
    for (const Row& row : data) {
        for (std::size_t c = 0; c < row.size(); ++c)
            collector.cell(c, row[c]);
        // Called for an empty row too, with a width of 0.
        collector.end_row(row.size());
    }
    return collector.finish().items;
}

std::pair<std::size_t, std::size_t> DataParser::detect_columns(const Rows& data) {
    std::vector<RowView> head;
    // The views borrow the strings in `data`, which outlives this call.
    for (std::size_t r = 0; r < std::min(kHeadRows, data.size()); ++r)
        head.emplace_back(data[r].begin(), data[r].end());
    // Qualified because the plain name would find this member function and hide the free one.
    const Columns cols = kestrova::detect_columns(head);
    return {cols.url, cols.sku};
}

bool DataParser::has_header(const Rows& data) {
    // The emptiness test must come first, since front() on an empty list is undefined.
    return !data.empty() && kestrova::has_header(RowView(data.front().begin(), data.front().end()));
}

}  // namespace kestrova
