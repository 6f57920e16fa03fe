#include "input/columns/column_name.hpp"

#include <algorithm>
#include <charconv>

#include "common/text.hpp"
#include "input/table.hpp"
#include "input/table_read.hpp"

namespace kestrova {

std::string column_letter(std::size_t col) {
    std::string letters;
    for (std::size_t n = col + 1; n > 0; n = (n - 1) / 26)
        letters.insert(letters.begin(), static_cast<char>('A' + (n - 1) % 26));
    return letters;
}

namespace {

// The column a letter or a number names, whatever the table's width; kDetectColumns for none.
std::size_t letter_or_number(std::string_view name) {
    if (name.size() == 1) {
        const char c = name[0];
        if (c >= 'A' && c < static_cast<char>('A' + kDetectColumns))
            return static_cast<std::size_t>(c - 'A');
        if (c >= 'a' && c < static_cast<char>('a' + kDetectColumns))
            return static_cast<std::size_t>(c - 'a');
    }
    std::size_t n = 0;
    const auto r = std::from_chars(name.data(), name.data() + name.size(), n);
    if (r.ec == std::errc() && r.ptr == name.data() + name.size() && n >= 1 && n <= kDetectColumns)
        return n - 1;
    return kDetectColumns;
}

// A header cell's text as the user reads it: trimmed, and without the byte-order mark that a
// CSV file's first cell keeps (our own retry lists and reports start with one).
std::string_view header_text(std::string_view cell) {
    cell = trim(cell);
    if (cell.starts_with("\xEF\xBB\xBF"))
        cell = trim(cell.substr(3));
    return cell;
}

}  // namespace

std::size_t named_column(std::string_view name, const RowView& first, std::size_t width) {
    name = trim(name);
    const std::size_t cells = std::min({first.size(), width, kDetectColumns});
    if (!name.empty()) {
        for (std::size_t c = 0; c < cells; ++c) {
            if (header_text(first[c]) == name)
                return c;
        }
        if (const std::size_t c = letter_or_number(name); c < width)
            return c;
    }
    std::string listed;
    for (std::size_t c = 0; c < cells; ++c) {
        const std::string_view text = header_text(first[c]);
        if (text.empty())
            continue;
        if (!listed.empty())
            listed += ", ";
        listed += column_letter(c) + "「" + std::string(text) + "」";
    }
    if (listed.empty())
        listed = "（都是空的）";
    throw ColumnChoiceError("找不到列「" + std::string(name) + "」。第一行的单元格: " + listed);
}

}  // namespace kestrova
