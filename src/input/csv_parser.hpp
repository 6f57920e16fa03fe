#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "input/table.hpp"

namespace kestrova {

// The common CSV dialect over UTF-8 text fed in pieces: comma separator, double-quote quoting
// with a doubled quote standing for one, commas and line breaks allowed inside quotes, records
// ending at CR, LF or CR LF, spaces belonging to the field.
//
// Malformed quoting is read leniently, never rejected: a quote inside an unquoted field is an
// ordinary character; text after a closing quote is appended to the field
// ("ab"cd -> abcd); a quoted field still open at the end of the file ends there.
//
// Every field is trimmed; records whose trimmed fields are all empty are dropped. Fields from the
// eleventh on are handed on only when they hold text (see start_field).
// The delimiter of text that may be tab-separated: a tab when the first record holds a tab and
// no comma outside quotes, or when each of the first records (at least two, at most kHeadRows)
// holds the same number of tabs outside quotes; a comma otherwise. `text` is the start of the
// text, ASCII-compatible.
char detect_delimiter(std::string_view text);

class CsvParser {
  public:
    // `delim`: ',' for the common dialect, or '\t' for tab-separated text.
    explicit CsvParser(RecordSink& sink, char delim = ',') : sink_(sink), delim_(delim) {}

    void feed(const char* data, std::size_t size);
    void finish();

  private:
    enum class State { StartRecord, StartField, InField, InQuoted, QuoteInQuoted };

    std::string& field() { return fields_[count_ - 1]; }
    void start_field();
    void end_record();

    RecordSink& sink_;
    char delim_;
    State state_ = State::StartRecord;
    // Field buffers are reused from record to record; count_ of them belong to this record.
    std::vector<std::string> fields_;
    std::size_t count_ = 0;
    std::vector<std::string_view> trimmed_;
};

}  // namespace kestrova
