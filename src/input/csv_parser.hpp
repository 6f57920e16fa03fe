#pragma once

#include <cstddef>
#include <string>

#include "input/data_parser.hpp"

namespace kestrova {

// The common CSV dialect over UTF-8 text fed in pieces: comma separator, double-quote quoting
// with a doubled quote standing for one, commas and line breaks allowed inside quotes, records
// ending at CR, LF or CR LF, spaces belonging to the field.
//
// Malformed quoting is read leniently, never rejected: a quote inside an unquoted field is an
// ordinary character; text after a closing quote is appended to the field
// ("ab"cd -> abcd); a quoted field still open at the end of the file ends there.
//
// Every field is trimmed; a record enters the rows when one of its trimmed fields is non-empty.
class CsvParser {
  public:
    void feed(const char* data, std::size_t size);
    DataParser::Rows finish();

  private:
    enum class State { StartRecord, StartField, InField, InQuoted, QuoteInQuoted };

    void end_field();
    void end_record();

    State state_ = State::StartRecord;
    std::string field_;
    DataParser::Row record_;
    DataParser::Rows rows_;
};

}  // namespace kestrova
