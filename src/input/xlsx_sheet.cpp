/*
 * Turns a worksheet's XML into a compact list of cells as the parser streams through it. read()
 * reserves space and runs the parser, which calls back with attributes first, then the element
 * they belong to, then its text and its end. The callbacks keep the current row, column and open
 * cell in member flags and buffers, and a cell is stored only once its end tag arrives. Row
 * numbers, cell positions or string indexes that are out of range end the read with an exception.
 */
#include "input/xlsx_sheet.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>

#include "input/xstring_escapes.hpp"

namespace kestrova {

namespace {

constexpr std::uint32_t kMaxRows = 1048576;  // the format's own sheet limits
constexpr std::uint32_t kMaxCols = 16384;

std::uint32_t parse_row_number(std::string_view s) {
    std::uint32_t r = 0;
    const auto res = std::from_chars(s.data(), s.data() + s.size(), r);
    if (res.ec != std::errc() || res.ptr != s.data() + s.size() || r == 0 || r > kMaxRows)
        throw std::runtime_error("工作表中的行号无效: " + std::string(s));
    return r;
}

}  // namespace

// The result may point into `v` or into `buf`, so both must outlive it. Text that is not a number
// comes back without its outer blanks.
std::string_view number_text(std::string_view v, char (&buf)[64]) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t'))
        v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t'))
        v.remove_suffix(1);
    double d = 0;
    const auto r = std::from_chars(v.data(), v.data() + v.size(), d);
    // The whole text must parse: "12abc" stays text, as does "1e400", which overflows a double.
    // from_chars also accepts "inf" and "nan", hence the finite check.
    if (r.ec != std::errc() || r.ptr != v.data() + v.size() || !std::isfinite(d))
        return v;
    return number_text(d, buf);
}

void SheetReader::read(const XmlText& xml) {
    // The size of the sheet's XML bounds the number of cells: room for them is set aside at
    // once instead of being copied over and over as the lists grow.
    cells_.reserve(std::min<std::size_t>(xml.size() / 16, std::size_t{1} << 22),
                   std::min<std::size_t>(xml.size() / 64, std::size_t{1} << 20));
    parse_xml(xml, *this);
}

// Runs before start_element for the same element, so values are parked here until the element's
// name is known.
void SheetReader::attribute(const orcus::sax::parser_attribute& a) {
    if (!a.ns.empty())
        return;
    if (named(a.name, "r")) {
        attr_r_ = a.value;
    } else if (named(a.name, "t")) {
        const std::string_view t = a.value;
        if (t.empty() || named(t, "n"))
            attr_t_ = CellType::Number;
        else if (named(t, "s"))
            attr_t_ = CellType::Shared;
        else if (named(t, "b"))
            attr_t_ = CellType::Bool;
        else if (named(t, "inlineStr"))
            attr_t_ = CellType::Inline;
        else
            attr_t_ = CellType::Stored;
    }
}

void SheetReader::start_element(const orcus::sax::parser_element& e) {
    const std::string_view n = e.name;
    if (named(n, "sheetData")) {
        in_data_ = true;
    } else if (in_data_ && named(n, "row") && !in_cell_) {
        // A row without a number follows the previous one. The column restarts at 0 so that a
        // first cell without a position lands in column 1.
        row_ = attr_r_.empty() ? row_ + 1 : parse_row_number(attr_r_);
        col_ = 0;
    } else if (in_data_ && named(n, "c")) {
        start_cell();
    } else if (in_cell_) {
        if (named(n, "v")) {
            in_v_ = true;
            has_v_ = true;
        } else if (named(n, "is")) {
            in_is_ = true;
            has_is_ = true;
        } else if (in_is_) {
            rich_.start(n);
        }
    }
    // Reset after every element, or a cell without attributes would inherit the position or type
    // of an earlier element.
    attr_r_ = {};
    attr_t_ = CellType::Number;
}

void SheetReader::end_element(const orcus::sax::parser_element& e) {
    const std::string_view n = e.name;
    if (named(n, "sheetData")) {
        in_data_ = false;
    } else if (in_cell_) {
        if (named(n, "c"))
            end_cell();
        else if (named(n, "v"))
            in_v_ = false;
        else if (named(n, "is"))
            in_is_ = false;
        else if (in_is_)
            rich_.end(n);
    }
}

// Appends, since one value may arrive in several pieces.
void SheetReader::characters(std::string_view s, bool) {
    if (in_v_)
        v_.append(s);
    else if (in_is_ && rich_.in_t)
        is_.append(s);
}

void SheetReader::start_cell() {
    in_cell_ = true;
    has_v_ = has_is_ = false;
    v_.clear();
    is_.clear();
    type_ = attr_t_;
    if (attr_r_.empty()) {
        ++col_;
    } else {
        std::size_t i = 0;
        std::uint32_t col = 0;
        // Base 26 with A as 1: "AB12" gives 1 * 26 + 2 = 28, leaving "12" as the row. Stopping
        // once the limit is passed keeps a long run of letters from overflowing.
        while (i < attr_r_.size() && attr_r_[i] >= 'A' && attr_r_[i] <= 'Z' && col <= kMaxCols)
            col = col * 26 + static_cast<std::uint32_t>(attr_r_[i++] - 'A' + 1);
        if (col == 0 || col > kMaxCols)
            throw std::runtime_error("工作表中的单元格位置无效: " + attr_r_);
        col_ = col;
        // The cell's own row number overrides the row element's, also for later cells without a
        // position.
        if (i < attr_r_.size())
            row_ = parse_row_number(std::string_view(attr_r_).substr(i));
    }
    if (col_ > kMaxCols)
        throw std::runtime_error("工作表的列数超出范围");
    if (row_ == 0)
        row_ = 1;
}

void SheetReader::end_cell() {
    in_cell_ = in_v_ = in_is_ = false;
    if (type_ == CellType::Inline) {
        // Inline text falls back to the plain value when the cell has no "is" element. An empty
        // inline text is still stored, unlike an empty value of another type.
        std::string& text = has_is_ ? is_ : v_;
        decode_xstring_escapes(text);
        if (has_is_ || has_v_)
            add_text(text);
    } else if (!has_v_ || v_.empty()) {
        // an empty cell, or a formula without a stored result
    } else if (type_ == CellType::Shared) {
        std::size_t idx = 0;
        const auto r = std::from_chars(v_.data(), v_.data() + v_.size(), idx);
        if (r.ec != std::errc() || idx >= shared_.size())
            throw std::runtime_error("共享字符串索引无效: " + v_);
        // Columns count from 1 while reading but are stored from 0.
        if (col_ != 0)
            cells_.add_shared(row_, col_ - 1, idx);
    } else if (type_ == CellType::Bool) {
        add_text((v_ == "1" || v_ == "true") ? "TRUE" : "FALSE");
    } else if (type_ == CellType::Number) {
        char buf[64];
        add_text(number_text(v_, buf));
    } else {  // "str", "e", "d": kept as stored, with escaped characters decoded
        decode_xstring_escapes(v_);
        add_text(v_);
    }
}

void SheetReader::add_text(std::string_view text) {
    if (col_ != 0)  // else no cell has started in this row
        cells_.add_text(row_, col_ - 1, text);
}

}  // namespace kestrova
