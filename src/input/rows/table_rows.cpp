/*
 * Gathers one row at a time and hands it to the consumer when it ends, if the source lets it
 * enter. A reader calls begin(), then cell() and end_row() for each row, and end() last. clear()
 * goes back to before the first row but keeps the source.
 */
#include "input/rows/table_rows.hpp"

#include <algorithm>

#include "common/text.hpp"
#include "input/columns/columns.hpp"

namespace kestrova {

void TableRows::begin(RowSource source) {
    source_ = source;
    consumer_.stable_texts(source == RowSource::Workbook);
    if (source == RowSource::Text)
        consumer_.no_links();
}

void TableRows::cell(std::size_t col, std::string_view text, std::uint32_t key) {
    if (source_ != RowSource::Workbook && !has_text_)
        has_text_ = !trim(text).empty();
    if (col < kDetectColumns) {
        row_.cells[col] = text;
        row_.keys[col] = key;
    } else if (first_ && !row_.far_header) {
        row_.far_header = is_header_word(text);
    }
}

void TableRows::end_row(std::size_t length, std::uint32_t number) {
    // Counted before the row is tested, so a blank row that does not enter still uses a number:
    // after 4 it is 5, and the next is 6.
    number_ = number != 0 ? number : number_ + 1;
    row_.number = number_;
    row_.width = std::min(length, kDetectColumns);
    if (source_ == RowSource::Workbook || has_text_) {
        // Cells given beyond the row's length are not part of it.
        for (std::size_t c = row_.width; c < kDetectColumns; ++c)
            row_.cells[c] = {};
        consumer_.row(row_);
        first_ = false;
    }
    reset_row();
}

void TableRows::reset_row() {
    row_.cells.fill({});
    row_.keys.fill(kNoKey);
    row_.far_header = false;
    has_text_ = false;
}

void TableRows::clear() {
    reset_row();
    first_ = true;
    number_ = 0;
    consumer_.restart();
}

void TableRows::end() {
    consumer_.table_end();
}

}  // namespace kestrova
