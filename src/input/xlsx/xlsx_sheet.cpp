#include "input/xlsx/xlsx_sheet.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>

#include "input/sheet/xstring_escapes.hpp"
#include "input/xlsx/formula_link.hpp"

namespace kestrova {

namespace {

std::uint32_t parse_row_number(std::string_view s) {
    std::uint32_t r = 0;
    const auto res = std::from_chars(s.data(), s.data() + s.size(), r);
    if (res.ec != std::errc() || res.ptr != s.data() + s.size() || r == 0 || r > kMaxSheetRows)
        throw std::runtime_error("工作表中的行号无效: " + std::string(s));
    return r;
}

// The column (from 1) and row of a reference such as "B12"; the row stays as it is when the
// reference has none. False when the reference is not a cell within the sheet's limits.
bool cell_position(std::string_view ref, std::uint32_t& col, std::uint32_t& row) {
    std::size_t i = 0;
    std::uint32_t c = 0;
    while (i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z' && c <= kMaxSheetColumns)
        c = c * 26 + static_cast<std::uint32_t>(ref[i++] - 'A' + 1);
    if (c == 0 || c > kMaxSheetColumns)
        return false;
    col = c;
    if (i < ref.size())
        row = parse_row_number(ref.substr(i));
    return true;
}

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
    return number_text(d, buf);
}

bool SheetReader::read(const ZipPackage& pkg, std::string_view part) {
    // The size of the sheet's XML bounds the number of cells: room for them is set aside at
    // once instead of being copied over and over as the lists grow.
    const std::uint64_t size = pkg.declared_size(part);
    cells_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(size / 16, 1 << 22)),
                   static_cast<std::size_t>(std::min<std::uint64_t>(size / 64, 1 << 20)));
    return parse_part(pkg, part, *this);
}

namespace {

SheetReader::CellType cell_type(std::string_view t) {
    using T = SheetReader::CellType;
    if (t.empty() || named(t, "n"))
        return T::Number;
    if (named(t, "s"))
        return T::Shared;
    if (named(t, "b"))
        return T::Bool;
    if (named(t, "inlineStr"))
        return T::Inline;
    return T::Stored;
}

}  // namespace

void SheetReader::start(std::string_view n, std::span<const XmlAttr> attrs) {
    std::string_view r;
    std::string_view t;
    for (const XmlAttr& a : attrs) {
        if (a.prefixed)
            continue;
        if (named(a.name, "r"))
            r = a.value;
        else if (named(a.name, "t"))
            t = a.value;
    }
    if (named(n, "sheetData")) {
        in_data_ = true;
    } else if (!in_data_) {
        if (named(n, "hyperlink"))
            add_hyperlink(attrs);
        else
            add_geometry(n, attrs);
    } else if (in_data_ && named(n, "row") && !in_cell_) {
        row_ = r.empty() ? row_ + 1 : parse_row_number(r);
        col_ = 0;
        add_geometry(n, attrs);
    } else if (in_data_ && named(n, "c")) {
        start_cell(r, cell_type(t));
        if (col_ != 0 && col_ <= kDetectColumns) {
            for (const XmlAttr& a : attrs) {
                // An index of more digits than any count of records is no index.
                if (!a.prefixed && named(a.name, "vm") && a.value.size() <= 10)
                    rich_pictures_.push_back(CellRef{row_, col_ - 1, std::string(a.value)});
            }
        }
    } else if (in_cell_) {
        if (named(n, "v")) {
            in_v_ = true;
            has_v_ = true;
        } else if (named(n, "is")) {
            in_is_ = true;
            has_is_ = true;
        } else if (named(n, "f")) {
            in_f_ = true;
        } else if (in_is_) {
            rich_.start(n);
        }
    }
}

void SheetReader::end(std::string_view n) {
    if (named(n, "sheetData")) {
        in_data_ = false;
    } else if (in_cell_) {
        if (named(n, "c"))
            end_cell();
        else if (named(n, "v"))
            in_v_ = false;
        else if (named(n, "is"))
            in_is_ = false;
        else if (named(n, "f"))
            in_f_ = false;
        else if (in_is_)
            rich_.end(n);
    }
}

void SheetReader::text(std::string_view s) {
    const auto gather = [&](std::string& text, CellTextLimit& limit) {
        if (limit.take(s))
            text.append(s);
        else
            std::string().swap(text);
    };
    if (in_v_)
        gather(v_, v_limit_);
    else if (in_is_ && rich_.in_t)
        gather(is_, is_limit_);
    else if (in_f_)
        gather(f_, f_limit_);
}

void SheetReader::start_cell(std::string_view ref, CellType type) {
    in_cell_ = true;
    has_v_ = has_is_ = false;
    v_.clear();
    is_.clear();
    f_.clear();
    v_limit_.reset();
    is_limit_.reset();
    f_limit_.reset();
    type_ = type;
    if (ref.empty())
        ++col_;
    else if (!cell_position(ref, col_, row_))
        throw std::runtime_error("工作表中的单元格位置无效: " + std::string(ref));
    if (col_ > kMaxSheetColumns)
        throw std::runtime_error("工作表的列数超出范围");
    if (row_ == 0)
        row_ = 1;
}

void SheetReader::end_cell() {
    in_cell_ = in_v_ = in_is_ = in_f_ = false;
    // A text longer than a cell holds was not gathered: the cell holds no value.
    if (v_limit_.over() || is_limit_.over())
        return;
    // Only the kept columns' links and pictures can give items.
    if (!f_.empty() && col_ != 0 && col_ <= kDetectColumns && !f_limit_.over()) {
        if (std::string link = formula_link(f_); !link.empty())
            formula_links_.push_back(CellRef{row_, col_ - 1, std::move(link)});
        else if (std::string id = cell_picture_id(f_); !id.empty())
            cell_pictures_.push_back(CellRef{row_, col_ - 1, std::move(id)});
    }
    if (type_ == CellType::Inline) {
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
        if (col_ != 0) {
            cells_.add_shared(row_, col_ - 1, idx);
            note_value();
        }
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

void SheetReader::add_hyperlink(std::span<const XmlAttr> attrs) {
    std::string_view ref;
    std::string_view id;
    for (const XmlAttr& a : attrs) {
        if (!a.prefixed && named(a.name, "ref"))
            ref = a.value;
        else if (a.prefixed && named(a.name, "id"))
            id = a.value;
    }
    // A link to a place inside the workbook has no id.
    if (id.empty())
        return;
    std::uint32_t col = 0;
    std::uint32_t row = 0;
    try {
        if (!cell_position(ref.substr(0, ref.find(':')), col, row) || row == 0)
            return;
    } catch (const std::runtime_error&) {
        return;  // a link on no cell leads to no item; the sheet's values are whole
    }
    if (col > kDetectColumns)
        return;  // right of the kept columns a link gives no item
    hyperlinks_.push_back(CellRef{row, col - 1, std::string(id)});
}

namespace {

double decimal(std::string_view s) {
    double v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return r.ec == std::errc() ? v : 0;
}

std::uint32_t whole(std::string_view s) {
    std::uint32_t v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return r.ec == std::errc() ? v : 0;
}

bool truth(std::string_view s) {
    return s == "1" || s == "true";
}

}  // namespace

// The sizes that place the floating pictures, and the drawing that holds them.
void SheetReader::add_geometry(std::string_view n, std::span<const XmlAttr> attrs) {
    const auto attr = [&](std::string_view name) {
        for (const XmlAttr& a : attrs) {
            if (!a.prefixed && a.name == name)
                return a.value;
        }
        return std::string_view();
    };
    if (named(n, "row")) {
        const bool hidden = truth(attr("hidden"));
        const std::string_view ht = attr("ht");
        if (hidden || !ht.empty())
            geometry_.set_row_height(row_ - 1, hidden ? 0 : decimal(ht));
    } else if (named(n, "col")) {
        const std::uint32_t first = whole(attr("min"));
        const std::uint32_t last = whole(attr("max"));
        if (first != 0 && last != 0)
            geometry_.set_column_width(first - 1, last - 1,
                                       truth(attr("hidden")) ? 0 : decimal(attr("width")));
    } else if (named(n, "sheetFormatPr")) {
        if (const std::string_view h = attr("defaultRowHeight"); !h.empty())
            geometry_.set_default_row_height(decimal(h));
        if (const std::string_view w = attr("defaultColWidth"); !w.empty())
            geometry_.set_default_column_width(decimal(w));
    } else if (named(n, "drawing")) {
        for (const XmlAttr& a : attrs) {
            if (a.prefixed && named(a.name, "id"))
                drawing_id_ = a.value;
        }
    }
}

void SheetReader::add_text(std::string_view text) {
    if (col_ != 0) {  // else no cell has started in this row
        cells_.add_text(row_, col_ - 1, text);
        note_value();
    }
}

void SheetReader::note_value() {
    if (col_ <= kDetectColumns)
        quota_.note_row(row_ - 1);
}

}  // namespace kestrova
