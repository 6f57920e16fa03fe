/*
 * Turns the bytes of an XML spreadsheet into records for one sheet. The bytes are checked as UTF-8
 * and copied into an XmlText, then parse_xml drives Handler, whose callbacks build the rows of
 * each sheet in memory. Only after the whole text has parsed is one sheet chosen and passed to
 * emit, so a text that fails to parse gives the sink nothing. Attributes reach Handler before the
 * element they belong to, and its flags decide which character data is kept.
 */
#include "input/xml_spreadsheet_reader.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

#include <orcus/parser_base.hpp>
#include <orcus/sax_parser.hpp>

#include "common/file_ops.hpp"
#include "common/text.hpp"
#include "input/utf8_check.hpp"
#include "input/xlsx_sheet.hpp"
#include "input/xml_text.hpp"

namespace kestrova {

namespace {

constexpr std::uint32_t kMaxRows = 1048576;  // the sheet limits of the workbook formats
constexpr std::uint32_t kMaxCols = 16384;

struct SheetCell {
    std::uint32_t col;  // from 0
    std::string text;
};
using SheetRow = std::vector<SheetCell>;
using Sheet = std::vector<SheetRow>;

// Reads a position counted from 1. The whole value must be digits: an empty one, "0", "+3", "12 "
// or a number above max throws.
std::uint32_t parse_index(std::string_view v, std::uint32_t max, const char* what) {
    std::uint32_t n = 0;
    const auto r = std::from_chars(v.data(), v.data() + v.size(), n);
    if (r.ec != std::errc() || r.ptr != v.data() + v.size() || n == 0 || n > max)
        throw std::runtime_error(std::string("XML电子表格中的") + what + "无效: " + std::string(v));
    return n;
}

class Handler : public orcus::sax_handler {
  public:
    // All sheets are held until the end, since the element naming the active one may stand before
    // or after them.
    std::vector<Sheet> sheets;
    std::size_t active = 0;

    // Called before start_element for the same element, so the values wait in members until it
    // reads them.
    void attribute(const orcus::sax::parser_attribute& a) {
        if (named(a.name, "Index"))
            index_ = a.value;
        else if (named(a.name, "Type"))
            type_ = a.value;
        else if (named(a.name, "MergeAcross"))
            merge_ = a.value;
    }

    void start_element(const orcus::sax::parser_element& e) {
        const std::string_view n = e.name;
        if (named(n, "Worksheet")) {
            // A sheet opened inside a cell of the previous one (damage) starts afresh: the
            // cell it interrupts has no row of its own in the new sheet.
            sheets.emplace_back();
            row_ = 0;
            in_cell_ = in_data_ = false;
        } else if (named(n, "Row") && !sheets.empty()) {
            // The number serves only the limit check: rows are appended as they come, so a jump
            // from row 1 to row 5 leaves no empty rows between.
            row_ = index_.empty() ? row_ + 1 : parse_index(index_, kMaxRows, "行号");
            if (row_ > kMaxRows)
                throw std::runtime_error("XML电子表格的行数超出范围");
            sheets.back().emplace_back();
            col_ = 0;
        } else if (named(n, "Cell") && !sheets.empty() && !sheets.back().empty()) {
            col_ = index_.empty() ? col_ + 1 : parse_index(index_, kMaxCols, "列号");
            // parse_index bounds only an explicit index; a column reached by counting on is caught
            // here.
            if (col_ > kMaxCols)
                throw std::runtime_error("XML电子表格的列数超出范围");
            // cell_col_ keeps the cell's own column while col_ moves past its span. A cell at 2
            // with a span of 2 leaves col_ at 4, so the next cell is 5.
            cell_col_ = col_;
            // The cells this one spans to its right: the next cell comes after them.
            if (!merge_.empty() && merge_ != "0")
                col_ += parse_index(merge_, kMaxCols, "合并列数");
            in_cell_ = true;
        } else if (named(n, "Data") && in_cell_) {
            in_data_ = true;
            // Copied because type_ is cleared below, while add_cell needs the type only when the
            // element ends.
            data_type_ = type_;
            text_.clear();
        } else if (named(n, "ActiveSheet")) {
            in_active_ = true;
            text_.clear();
        }
        // Cleared after every element, even an ignored one, or its index would shift the next row
        // or cell.
        index_ = {};
        type_ = {};
        merge_ = {};
    }

    void end_element(const orcus::sax::parser_element& e) {
        const std::string_view n = e.name;
        if (named(n, "Cell")) {
            in_cell_ = false;
        } else if (named(n, "Data") && in_data_) {
            in_data_ = false;
            add_cell();
        } else if (named(n, "ActiveSheet") && in_active_) {
            in_active_ = false;
            std::size_t v = 0;
            const std::string_view t = trim(text_);
            const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
            // Text that is not wholly a number, such as "-1", selects the first sheet.
            active = r.ec == std::errc() && r.ptr == t.data() + t.size() ? v : 0;
        }
    }

    void characters(std::string_view s, bool) {
        if (in_data_ || in_active_)
            text_.append(s);
    }

  private:
    // A row is sure to exist: in_data_ is set only inside a cell, a cell needs a row, and a new
    // sheet resets both flags.
    void add_cell() {
        SheetRow& row = sheets.back().back();
        if (named(data_type_, "Number")) {
            char buf[64];
            row.push_back({cell_col_ - 1, std::string(number_text(text_, buf))});
        } else if (named(data_type_, "Boolean")) {
            // Trimmed for the comparison only; a value other than 1 or 0 is kept as written.
            const std::string_view t = trim(text_);
            row.push_back({cell_col_ - 1, t == "1" ? "TRUE" : t == "0" ? "FALSE" : text_});
        } else {
            row.push_back({cell_col_ - 1, text_});
        }
    }

    std::string index_;
    std::string type_;
    std::string merge_;
    std::string data_type_;
    std::string text_;
    std::uint32_t row_ = 0;
    std::uint32_t col_ = 0;
    std::uint32_t cell_col_ = 0;
    bool in_cell_ = false;
    bool in_data_ = false;
    bool in_active_ = false;
};

// Sends each row that has visible text as a record. The fields are views into the sheet, so it
// must outlive the call to the sink.
void emit(const Sheet& sheet, RecordSink& sink) {
    std::vector<std::string_view> fields;
    bool first = true;
    for (const SheetRow& row : sheet) {
        bool any = false;
        for (const SheetCell& c : row)
            any = any || !trim(c.text).empty();
        if (!any)
            continue;
        // Only the first row may reach far to the right; the others are cut to the columns
        // that detection and extraction look at, so a stray far cell costs nothing per row.
        std::size_t width = 0;
        // Cells at columns 0 and 2 give a width of 3, with field 1 left empty. Where two cells
        // share a column, the later one wins.
        for (const SheetCell& c : row)
            width = std::max<std::size_t>(width, c.col + 1);
        if (!first)
            width = std::min(width, kDetectColumns);
        fields.assign(width, std::string_view());
        for (const SheetCell& c : row)
            if (c.col < width)
                fields[c.col] = c.text;
        sink.record(fields);
        first = false;
    }
}

}  // namespace

void read_xml_spreadsheet_bytes(std::string_view bytes, RecordSink& sink) {
    if (bytes.starts_with("\xEF\xBB\xBF"))
        bytes.remove_prefix(3);
    if (!check_utf8(bytes.data(), bytes.size(), true).valid)
        throw std::runtime_error("XML电子表格不是UTF-8编码，无法读取");
    // The copy gives the parser the ending that finish writes after the text; finish must run
    // before parse_xml and may itself throw.
    XmlText xml;
    std::memcpy(xml.prepare(bytes.size()), bytes.data(), bytes.size());
    xml.finish(bytes.size());
    Handler handler;
    // Only the parser's own errors are reworded; those thrown by Handler pass through unchanged.
    try {
        parse_xml(xml, handler);
    } catch (const orcus::parse_error& e) {
        throw std::runtime_error(std::string("XML电子表格内容损坏: ") + e.what());
    }
    if (handler.sheets.empty())
        throw std::runtime_error("XML电子表格中没有工作表");
    // An index past the last sheet falls back to the first: with 3 sheets, 7 becomes 0.
    const std::size_t active = handler.active < handler.sheets.size() ? handler.active : 0;
    emit(handler.sheets[active], sink);
}

void read_xml_spreadsheet(const std::string& path, RecordSink& sink) {
    read_xml_spreadsheet_bytes(read_whole_file(path), sink);
}

}  // namespace kestrova
