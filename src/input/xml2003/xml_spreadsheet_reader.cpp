#include "input/xml2003/xml_spreadsheet_reader.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

#include "common/file_ops.hpp"
#include "common/text.hpp"
#include "input/columns/link_target.hpp"
#include "input/text/utf8_check.hpp"
#include "input/xlsx/xlsx_sheet.hpp"
#include "input/xml/xml_stream.hpp"

namespace kestrova {

namespace {

// The rows of every sheet, held compactly until the active sheet is known (the workbook may
// name it after its sheets): per row its sheet and length, per cell its place in one block of
// text. Only the cells of the columns the row list keeps are held, and right of them only the
// first with text, which lets its row in; but of a sheet's first row with text, which the row
// list tests for header keywords, every one.
class SheetRows {
  public:
    void start_row(std::size_t sheet, std::uint32_t number) {
        if (rows_.empty() || rows_.back().sheet != sheet)
            text_seen_ = false;
        else if (rows_.back().has_text)
            text_seen_ = true;
        rows_.push_back(Row{sheet, number, 0, cells_.size(), false, false});
    }
    void add(std::uint32_t col, std::string_view text) {
        Row& row = rows_.back();
        row.width = std::max<std::size_t>(row.width, std::size_t{col} + 1);
        const bool blank = trim(text).empty();
        row.has_text = row.has_text || !blank;
        if (col >= kDetectColumns) {
            if (blank || (row.far_text && text_seen_))
                return;
            row.far_text = true;
        }
        cells_.push_back(Cell{col, false, text.size(), text_.size()});
        text_.append(text);
    }
    // The http(s) address the cell at `col` links to.
    void add_link(std::uint32_t col, std::string_view url) {
        if (col >= kDetectColumns)
            return;
        Row& row = rows_.back();
        row.width = std::max<std::size_t>(row.width, std::size_t{col} + 1);
        cells_.push_back(Cell{col, true, url.size(), text_.size()});
        text_.append(url);
    }
    bool has_row() const { return !rows_.empty(); }

    void emit(std::size_t sheet, TableRows& rows) const {
        rows.begin(RowSource::Markup);
        for (std::size_t r = 0; r < rows_.size(); ++r) {
            if (rows_[r].sheet != sheet)
                continue;
            const std::size_t end = r + 1 < rows_.size() ? rows_[r + 1].first : cells_.size();
            for (std::size_t i = rows_[r].first; i < end; ++i) {
                const std::string_view text =
                    std::string_view(text_).substr(cells_[i].at, cells_[i].size);
                if (cells_[i].link)
                    rows.link(rows_[r].number, cells_[i].col, text);
                else
                    rows.cell(cells_[i].col, text);
            }
            rows.end_row(rows_[r].width, rows_[r].number);
        }
    }

  private:
    struct Row {
        std::size_t sheet;
        std::uint32_t number;  // the sheet's row number
        std::size_t width;     // one after its last cell
        std::size_t first;     // its first cell in cells_
        bool far_text;         // a cell right of the kept columns holds text
        bool has_text;
    };
    struct Cell {
        std::uint32_t col;
        bool link;  // the text is the address the cell links to
        std::size_t size;
        std::size_t at;
    };
    std::vector<Row> rows_;
    std::vector<Cell> cells_;
    std::string text_;
    bool text_seen_ = false;  // a row of the current sheet before the last held text
};

std::uint32_t parse_index(std::string_view v, std::uint32_t max, const char* what) {
    std::uint32_t n = 0;
    const auto r = std::from_chars(v.data(), v.data() + v.size(), n);
    if (r.ec != std::errc() || r.ptr != v.data() + v.size() || n == 0 || n > max)
        throw std::runtime_error(std::string("XML电子表格中的") + what + "无效: " + std::string(v));
    return n;
}

// The columns a cell at `col` spans to its right ("MergeAcross"), cut at the sheet's last
// column: a span moves only the cells after it, and none can follow there.
std::uint32_t span_from(std::string_view v, std::uint32_t col) {
    std::uint64_t n = 0;
    const auto r = std::from_chars(v.data(), v.data() + v.size(), n);
    const bool too_large = r.ec == std::errc::result_out_of_range;
    if ((r.ec != std::errc() && !too_large) || r.ptr != v.data() + v.size())
        throw std::runtime_error("XML电子表格中的合并列数无效: " + std::string(v));
    const std::uint32_t room = kMaxSheetColumns - col;
    return too_large || n > room ? room : static_cast<std::uint32_t>(n);
}

class Handler : public XmlEvents {
  public:
    SheetRows rows;
    std::size_t sheets = 0;
    std::size_t active = 0;

    void start(std::string_view n, std::span<const XmlAttr> attrs) override {
        index_ = {};
        type_ = {};
        merge_ = {};
        std::string_view href;
        for (const XmlAttr& a : attrs) {
            if (named(a.name, "Index"))
                index_ = a.value;
            else if (named(a.name, "Type"))
                type_ = a.value;
            else if (named(a.name, "MergeAcross"))
                merge_ = a.value;
            else if (named(a.name, "HRef"))
                href = a.value;
        }
        if (named(n, "Worksheet")) {
            // A sheet opened inside a cell of the previous one (damage) starts afresh: the
            // cell it interrupts has no row of its own in the new sheet.
            ++sheets;
            row_ = 0;
            has_row_ = in_cell_ = in_data_ = false;
        } else if (named(n, "Row") && sheets > 0) {
            row_ = index_.empty() ? row_ + 1 : parse_index(index_, kMaxSheetRows, "行号");
            if (row_ > kMaxSheetRows)
                throw std::runtime_error("XML电子表格的行数超出范围");
            rows.start_row(sheets - 1, row_);
            has_row_ = true;
            col_ = 0;
        } else if (named(n, "Cell") && has_row_) {
            col_ = index_.empty() ? col_ + 1 : parse_index(index_, kMaxSheetColumns, "列号");
            if (col_ > kMaxSheetColumns)
                throw std::runtime_error("XML电子表格的列数超出范围");
            cell_col_ = col_;
            // The cells this one spans to its right: the next cell comes after them.
            if (!merge_.empty())
                col_ += span_from(merge_, col_);
            in_cell_ = true;
            if (!href.empty()) {
                if (const std::string link = link_target(href); !link.empty())
                    rows.add_link(cell_col_ - 1, link);
            }
        } else if (named(n, "Data") && in_cell_) {
            in_data_ = true;
            data_type_ = type_;
            text_.clear();
        } else if (named(n, "ActiveSheet")) {
            in_active_ = true;
            text_.clear();
        }
    }

    void end(std::string_view n) override {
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
            active = r.ec == std::errc() && r.ptr == t.data() + t.size() ? v : 0;
        }
    }

    void text(std::string_view s) override {
        if (in_data_ || in_active_)
            text_.append(s);
    }

  private:
    void add_cell() {
        if (named(data_type_, "Number")) {
            char buf[64];
            rows.add(cell_col_ - 1, number_text(text_, buf));
        } else if (named(data_type_, "Boolean")) {
            const std::string_view t = trim(text_);
            rows.add(cell_col_ - 1, t == "1" ? "TRUE" : t == "0" ? "FALSE" : text_);
        } else {
            rows.add(cell_col_ - 1, text_);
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
    bool has_row_ = false;  // the current sheet has a row: a cell goes into its last one
    bool in_cell_ = false;
    bool in_data_ = false;
    bool in_active_ = false;
};

}  // namespace

void read_xml_spreadsheet_bytes(std::string_view bytes, TableRows& sink) {
    if (bytes.starts_with("\xEF\xBB\xBF"))
        bytes.remove_prefix(3);
    if (!check_utf8(bytes.data(), bytes.size(), true).valid)
        throw std::runtime_error("XML电子表格不是UTF-8编码，无法读取");
    Handler handler;
    parse_xml(bytes, handler, "XML电子表格内容损坏");
    if (handler.sheets == 0)
        throw std::runtime_error("XML电子表格中没有工作表");
    handler.rows.emit(handler.active < handler.sheets ? handler.active : 0, sink);
}

void read_xml_spreadsheet(const std::string& path, TableRows& sink) {
    read_xml_spreadsheet_bytes(read_whole_file(path), sink);
}

}  // namespace kestrova
