#include "input/text/csv_parser.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/text.hpp"

namespace kestrova {

namespace {

// Most fields begin and end with a printable ASCII character and need no trimming; a UTF-8
// multi-byte character never ends in an ASCII byte.
std::string_view trim_field(std::string_view s) {
    const auto plain = [](char c) { return c > 0x20 && c < 0x7F; };
    if (!s.empty() && plain(s.front()) && plain(s.back()))
        return s;
    return trim(s);
}

// The first of the delimiter, CR, LF at or after `p`, or `end`; eight bytes at a time.
const char* find_unquoted_end(const char* p, const char* end, char delim) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    const auto has_zero_byte = [](std::uint64_t x) { return (x - kOnes) & ~x & kHighs; };
    while (end - p >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        if (has_zero_byte(w ^ (kOnes * static_cast<unsigned char>(delim))) |
            has_zero_byte(w ^ (kOnes * '\r')) | has_zero_byte(w ^ (kOnes * '\n')))
            break;
        p += 8;
    }
    while (p < end && *p != delim && *p != '\r' && *p != '\n')
        ++p;
    return p;
}

}  // namespace

char detect_delimiter(std::string_view text) {
    // Unquoted tabs and commas of each of the first records that end within `text`.
    struct Counts {
        unsigned tabs = 0;
        unsigned commas = 0;
    };
    std::vector<Counts> records;
    Counts current;
    bool field_start = true;
    bool blank = true;
    for (std::size_t i = 0; i < text.size() && records.size() < kHeadRows; ++i) {
        const char c = text[i];
        if (field_start && c == '"') {
            // Skip the quoted part; a doubled quote stands for one.
            for (++i; i < text.size(); ++i) {
                if (text[i] == '"') {
                    if (i + 1 < text.size() && text[i + 1] == '"')
                        ++i;
                    else
                        break;
                }
            }
            field_start = false;
            blank = false;
            continue;
        }
        if (c == '\r' || c == '\n') {
            if (!blank)
                records.push_back(current);
            current = {};
            field_start = true;
            blank = true;
            continue;
        }
        current.tabs += c == '\t';
        current.commas += c == ',';
        field_start = c == '\t' || c == ',';
        blank = false;
    }
    if (!blank && records.empty())
        records.push_back(current);  // a first record cut by the end of the text
    if (records.empty())
        return ',';
    if (records.front().tabs > 0 && records.front().commas == 0)
        return '\t';
    // Commas inside unquoted cells (a title with a comma, image-service URLs such as
    // ".../resize,w_800") do not make tab-separated text comma-separated: the same count of
    // tabs in every one of the first records does.
    const unsigned tabs = records.front().tabs;
    const bool same_tabs = std::all_of(records.begin(), records.end(),
                                       [&](const Counts& r) { return r.tabs == tabs; });
    return records.size() >= 2 && tabs > 0 && same_tabs ? '\t' : ',';
}

void CsvParser::start_field() {
    if (count_ > 0)
        hand_field();
    const std::size_t slot = std::min(count_, kDetectColumns);
    if (slot == fields_.size())
        fields_.emplace_back();
    fields_[slot].clear();
    ++count_;
}

// The current field has ended.
void CsvParser::hand_field() {
    rows_.cell(count_ - 1, trim_field(field()));
}

void CsvParser::end_record() {
    state_ = State::StartRecord;
    hand_field();
    rows_.end_row(count_, ++line_);
    count_ = 0;
}

void CsvParser::feed(const char* data, std::size_t size) {
    const char* p = data;
    const char* const end = data + size;
    while (p < end) {
        const char c = *p;
        switch (state_) {
            case State::StartRecord:
                if (c == '\r' || c == '\n') {  // blank line, or the LF of CR LF
                    // A blank line is still a row of the file: the rows after it keep the
                    // numbers a spreadsheet program shows them under.
                    if (c == '\r' || !after_cr_)
                        ++line_;
                    after_cr_ = c == '\r';
                    ++p;
                    break;
                }
                after_cr_ = false;
                start_field();
                state_ = State::StartField;
                [[fallthrough]];
            case State::StartField:
                if (c == '"') {
                    state_ = State::InQuoted;
                    ++p;
                } else if (c == delim_) {
                    start_field();
                    ++p;
                } else if (c == '\r' || c == '\n') {
                    end_record();
                    after_cr_ = c == '\r';
                    ++p;
                } else {
                    state_ = State::InField;
                }
                break;
            case State::InField: {
                const char* q = find_unquoted_end(p, end, delim_);
                field().append(p, q);
                p = q;
                if (p == end)
                    break;
                if (*p == delim_) {
                    start_field();
                    state_ = State::StartField;
                } else {
                    end_record();
                    after_cr_ = *p == '\r';
                }
                ++p;
                break;
            }
            case State::InQuoted: {
                const void* hit = std::memchr(p, '"', static_cast<std::size_t>(end - p));
                const char* q = hit ? static_cast<const char*>(hit) : end;
                field().append(p, q);
                p = q;
                if (p < end) {
                    state_ = State::QuoteInQuoted;
                    ++p;
                }
                break;
            }
            case State::QuoteInQuoted:
                if (c == '"') {
                    field().push_back('"');
                    state_ = State::InQuoted;
                    ++p;
                } else if (c == delim_) {
                    start_field();
                    state_ = State::StartField;
                    ++p;
                } else if (c == '\r' || c == '\n') {
                    end_record();
                    after_cr_ = c == '\r';
                    ++p;
                } else {
                    state_ = State::InField;
                }
                break;
        }
    }
}

void CsvParser::finish() {
    if (state_ != State::StartRecord)
        end_record();
}

}  // namespace kestrova
