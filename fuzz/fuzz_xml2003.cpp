// The XML Spreadsheet 2003 reader on a file's bytes: a sheet is read or refused with a cause;
// no row it gives is wider than the columns ever looked at, and the same bytes read twice give
// the same rows.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "common/text.hpp"
#include "fuzz_support.hpp"
#include "input/xml2003/xml_spreadsheet_reader.hpp"
#include "item_checks.hpp"

using namespace kestrova;

namespace {

bool read(std::string_view bytes, RowsSink& sink) {
    try {
        read_xml_spreadsheet_bytes(bytes, sink);
        return true;
    } catch (const std::exception& e) {
        FUZZ_CHECK(std::string_view(e.what()).size() > 0);
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = fuzz::as_text(data, size);
    RowsSink first;
    if (!read(bytes, first))
        return 0;
    for (const Row& row : first.rows)
        FUZZ_CHECK(!row.empty() && row.size() <= kDetectColumns);
    RowsSink again;
    FUZZ_CHECK(read(bytes, again));
    FUZZ_CHECK(again.rows == first.rows);
    fuzz::check_columns(first.rows);
    return 0;
}
