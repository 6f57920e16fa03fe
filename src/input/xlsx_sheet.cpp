#include "input/xlsx_sheet.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numeric>
#include <stdexcept>

namespace kestrova {

namespace {

constexpr std::uint32_t kMaxRows = 1048576;  // the format's own sheet limits
constexpr std::uint32_t kMaxCols = 16384;

}  // namespace

std::string_view number_text(std::string_view v, char (&buf)[64]) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t'))
        v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t'))
        v.remove_suffix(1);
    double d = 0;
    const auto r = std::from_chars(v.data(), v.data() + v.size(), d);
    if (r.ec != std::errc() || r.ptr != v.data() + v.size() || !std::isfinite(d))
        return v;
    // Integral values below 2^53 are exact: 12345, not 12345.0 or 1.2345e+04.
    const auto w = d == std::floor(d) && std::fabs(d) < 9007199254740992.0
                       ? std::to_chars(buf, buf + sizeof buf, static_cast<long long>(d))
                       : std::to_chars(buf, buf + sizeof buf, d);
    return std::string_view(buf, static_cast<std::size_t>(w.ptr - buf));
}

namespace {

std::uint32_t parse_row_number(std::string_view s) {
    std::uint32_t r = 0;
    const auto res = std::from_chars(s.data(), s.data() + s.size(), r);
    if (res.ec != std::errc() || res.ptr != s.data() + s.size() || r == 0 || r > kMaxRows)
        throw std::runtime_error("工作表中的行号无效: " + std::string(s));
    return r;
}

}  // namespace

void SheetReader::read(const XmlText& xml) {
    // The size of the sheet's XML bounds the number of cells: room for them is set aside at
    // once instead of being copied over and over as the lists grow.
    cells_.reserve(std::min<std::size_t>(xml.size() / 16, std::size_t{1} << 22));
    rows_.reserve(std::min<std::size_t>(xml.size() / 64, std::size_t{1} << 20));
    parse_xml(xml, *this);
}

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
        while (i < attr_r_.size() && attr_r_[i] >= 'A' && attr_r_[i] <= 'Z' && col <= kMaxCols)
            col = col * 26 + static_cast<std::uint32_t>(attr_r_[i++] - 'A' + 1);
        if (col == 0 || col > kMaxCols)
            throw std::runtime_error("工作表中的单元格位置无效: " + attr_r_);
        col_ = col;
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
        if (has_is_)
            add_text(is_);
        else if (has_v_)
            add_text(v_);
    } else if (!has_v_ || v_.empty()) {
        // an empty cell, or a formula without a stored result
    } else if (type_ == CellType::Shared) {
        std::size_t idx = 0;
        const auto r = std::from_chars(v_.data(), v_.data() + v_.size(), idx);
        if (r.ec != std::errc() || idx >= shared_.size())
            throw std::runtime_error("共享字符串索引无效: " + v_);
        if (enter_cell())
            cells_.push_back(Cell{col_ - 1, Cell::kShared, idx});
    } else if (type_ == CellType::Bool) {
        add_text((v_ == "1" || v_ == "true") ? "TRUE" : "FALSE");
    } else if (type_ == CellType::Number) {
        char buf[64];
        add_text(number_text(v_, buf));
    } else {  // "str", "e", "d": kept as stored
        add_text(v_);
    }
}

void SheetReader::add_text(std::string_view text) {
    if (!enter_cell())
        return;
    cells_.push_back(Cell{col_ - 1, static_cast<std::uint32_t>(text.size()), text_.size()});
    text_.append(text);
}

// Books a value for the current cell; false when it is not kept.
bool SheetReader::enter_cell() {
    if (col_ == 0)
        return false;  // no cell has started in this row
    const std::uint32_t col = col_ - 1;
    max_col_ = std::max(max_col_, col);
    if (rows_.empty() || row_ != rows_.back().num) {
        if (!rows_.empty() && row_ < rows_.back().num)
            in_order_ = false;
        if (rows_.empty() || row_ < min_row_)
            min_row_ = row_;
        rows_.push_back(SheetRow{row_, cells_.size()});
    }
    // Beyond the first columns only the first row's cells are ever looked at; for the other
    // rows such a value only makes its row enter.
    return col < kDetectColumns || row_ <= min_row_;
}

std::string_view SheetReader::value(const Cell& c) const {
    return c.size == Cell::kShared ? shared_[c.at] : std::string_view(text_).substr(c.at, c.size);
}

void SheetReader::fill(std::size_t r, Fields& row) const {
    const std::size_t end = r + 1 < rows_.size() ? rows_[r + 1].first : cells_.size();
    for (std::size_t i = rows_[r].first; i < end; ++i) {
        const Cell& c = cells_[i];
        if (c.col < row.text.size()) {
            row.text[c.col] = value(c);
            row.keys[c.col] = c.size == Cell::kShared ? static_cast<std::uint32_t>(c.at) : kNoKey;
        }
    }
}

void SheetReader::emit(RecordSink& sink) const {
    if (rows_.empty())
        return;
    // Rows are written in order by every producer we know; the sort is for the others.
    std::vector<std::size_t> order(rows_.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    if (!in_order_)
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return rows_[a].num < rows_[b].num; });
    sink.expect_rows(rows_.size());
    const std::size_t width = std::size_t{max_col_} + 1;
    const std::size_t kept = std::min(width, kDetectColumns);
    Fields row;
    Fields again;
    for (std::size_t i = 0; i < order.size();) {
        const std::uint32_t num = rows_[order[i]].num;
        row.assign(i == 0 ? width : kept);
        fill(order[i], row);
        // A row that appears twice is merged, later cells winning where they hold text.
        for (++i; i < order.size() && rows_[order[i]].num == num; ++i) {
            again.assign(row.text.size());
            fill(order[i], again);
            for (std::size_t c = 0; c < row.text.size(); ++c) {
                if (!again.text[c].empty()) {
                    row.text[c] = again.text[c];
                    row.keys[c] = again.keys[c];
                }
            }
        }
        sink.record_keyed(row.text, row.keys);
    }
}

}  // namespace kestrova
