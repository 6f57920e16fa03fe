// The HTML table reader on a page's bytes: encoding detection, libxml2's recovering parser and
// the walk over rows and cells. A page is read or refused with a cause; every row it gives has
// trimmed cells and is no wider than the columns ever looked at, and the same page read twice
// gives the same rows (no state kept between reads).

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "common/text.hpp"
#include "fuzz_support.hpp"
#include "input/html/html_table_reader.hpp"
#include "item_checks.hpp"

using namespace kestrova;

namespace {

bool read(std::string_view page, RowsSink& sink) {
    try {
        read_html_table_bytes(page, sink);
        return true;
    } catch (const std::exception& e) {
        FUZZ_CHECK(std::string_view(e.what()).size() > 0);
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view page = fuzz::as_text(data, size);
    RowsSink first;
    if (!read(page, first))
        return 0;
    for (const Row& row : first.rows) {
        FUZZ_CHECK(!row.empty() && row.size() <= kDetectColumns);
        for (const std::string& cell : row)
            FUZZ_CHECK(trim(cell) == cell);
    }
    RowsSink again;
    FUZZ_CHECK(read(page, again));
    FUZZ_CHECK(again.rows == first.rows);
    fuzz::check_columns(first.rows);
    return 0;
}
