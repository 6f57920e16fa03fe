#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "input/rows/table_rows.hpp"

namespace kestrova {

// The common CSV dialect over UTF-8 text fed in pieces: comma separator, double-quote quoting
// with a doubled quote standing for one, commas and line breaks allowed inside quotes, records
// ending at CR, LF or CR LF, spaces belonging to the field.
//
// Malformed quoting is read leniently, never rejected: a quote inside an unquoted field is an
// ordinary character; text after a closing quote is appended to the field
// ("ab"cd -> abcd); a quoted field still open at the end of the file ends there.
//
// Every field is trimmed; the row list leaves out records whose fields are all blank. Fields
// right of the columns the row list keeps are handed on as they end and not held.
// The delimiter of text that may be tab-separated: a tab when the first record holds a tab and
// no comma outside quotes, or when each of the first records (at least two, at most kHeadRows)
// holds the same number of tabs outside quotes; a comma otherwise. `text` is the start of the
// text, ASCII-compatible.
char detect_delimiter(std::string_view text);

class CsvParser {
  public:
    // `delim`: ',' for the common dialect, or '\t' for tab-separated text.
    CsvParser(TableRows& rows, char delim = ',') : rows_(rows), delim_(delim) {
        rows_.begin(RowSource::Text);
        // The texts handed on point into the buffers: they never move.
        fields_.reserve(kDetectColumns + 1);
    }

    void feed(const char* data, std::size_t size);
    void finish();

  private:
    enum class State { StartRecord, StartField, InField, InQuoted, QuoteInQuoted };

    // The buffer of the current field: one per kept column, and one more that every field
    // right of them takes in turn.
    std::string& field() { return fields_[std::min(count_ - 1, kDetectColumns)]; }
    void start_field();
    void hand_field();
    void end_record();

    TableRows& rows_;
    char delim_;
    State state_ = State::StartRecord;
    // Field buffers are reused from record to record; the kept ones live until the record ends.
    std::vector<std::string> fields_;
    std::size_t count_ = 0;   // the fields of this record so far
    std::uint32_t line_ = 0;  // the rows of the file so far, blank lines included
    bool after_cr_ = false;   // the last line ended with CR: an LF next completes it
};

}  // namespace kestrova
