/*
 * Splits CSV text into trimmed rows with a state machine. The state, the open field and the open
 * record are members, so the input may be cut into chunks at any byte, even inside a quoted field
 * or between CR and LF. Separators close fields, line breaks close records, and finish() must come
 * last to close a record that has no line break and hand over the rows.
 */
#include "input/csv_parser.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string_view>

#include "common/text.hpp"

namespace kestrova {

namespace {

bool is_special(char c) {
    return c == ',' || c == '"' || c == '\r' || c == '\n';
}

}  // namespace

void CsvParser::end_field() {
    record_.push_back(std::move(field_));
    // A moved-from string has unspecified content, so it is cleared before the next field is
    // appended.
    field_.clear();
    state_ = State::StartField;
}

void CsvParser::end_record() {
    end_field();
    // Must follow end_field(), which leaves the state at StartField.
    state_ = State::StartRecord;
    bool any = false;
    // Quoted fields are trimmed too. A record whose fields all end up empty, such as ",,", is
    // dropped.
    for (std::string& f : record_) {
        const std::string_view t = trim(f);
        if (t.size() != f.size())
            f = std::string(t);
        any = any || !f.empty();
    }
    if (any) {
        // Exact capacity: a million rows of spare slots would add up.
        DataParser::Row row;
        row.reserve(record_.size());
        std::move(record_.begin(), record_.end(), std::back_inserter(row));
        rows_.push_back(std::move(row));
    }
    record_.clear();
}

void CsvParser::feed(const char* data, std::size_t size) {
    const char* p = data;
    const char* const end = data + size;
    while (p < end) {
        const char c = *p;
        switch (state_) {
            case State::StartRecord:
                if (c == '\r' || c == '\n') {  // blank line, or the LF of CR LF
                    ++p;
                    break;
                }
                state_ = State::StartField;
                [[fallthrough]];
            case State::StartField:
                if (c == '"') {
                    state_ = State::InQuoted;
                    ++p;
                } else if (c == ',') {
                    end_field();
                    ++p;
                } else if (c == '\r' || c == '\n') {
                    end_record();
                    ++p;
                } else {
                    // p stays put, so InField reads this same byte as the field's first.
                    state_ = State::InField;
                }
                break;
            case State::InField: {
                const char* q = p;
                // A quote inside an unquoted field is plain text: ab"c stays as it is.
                while (q < end && (!is_special(*q) || *q == '"'))
                    ++q;
                field_.append(p, q);
                p = q;
                if (p == end)
                    break;
                if (*p == ',')
                    end_field();
                else
                    end_record();
                ++p;
                break;
            }
            case State::InQuoted: {
                const char* q = static_cast<const char*>(std::memchr(p, '"', end - p));
                // Without a closing quote the rest of the chunk belongs to the field, commas and
                // line breaks included, and the next chunk carries on in the same state.
                if (!q)
                    q = end;
                field_.append(p, q);
                p = q;
                if (p < end) {
                    state_ = State::QuoteInQuoted;
                    ++p;
                }
                break;
            }
            case State::QuoteInQuoted:
                // Only the byte after a quote tells a doubled quote from a closing one, and it may
                // come in the next chunk.
                if (c == '"') {
                    field_.push_back('"');
                    state_ = State::InQuoted;
                    ++p;
                } else if (c == ',') {
                    end_field();
                    ++p;
                } else if (c == '\r' || c == '\n') {
                    end_record();
                    ++p;
                } else {
                    // Text after a closing quote joins the field: "ab"c gives abc.
                    state_ = State::InField;
                }
                break;
        }
    }
}

DataParser::Rows CsvParser::finish() {
    // Any other state means an open record: a final "a," still yields "a" and an empty field.
    if (state_ != State::StartRecord)
        end_record();
    return std::move(rows_);
}

}  // namespace kestrova
