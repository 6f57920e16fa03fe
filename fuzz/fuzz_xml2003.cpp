// The XML Spreadsheet 2003 reader on a file's bytes: a sheet is read or refused with a cause;
// no row it gives is wider than the columns ever looked at, and the same bytes read twice give
// the same rows.

#include <cstddef>
#include <cstdint>

#include "fuzz_support.hpp"
#include "input/xml2003/xml_spreadsheet_reader.hpp"
#include "item_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::check_reader(kestrova::read_xml_spreadsheet_bytes, fuzz::as_text(data, size), false);
    return 0;
}
