// The HTML table reader on a page's bytes: encoding detection, libxml2's recovering push parser
// and the walk over rows and cells. A page is read or refused with a cause; every row it gives
// has trimmed cells and is no wider than the columns ever looked at, and the same page read
// twice gives the same rows (no state kept between reads).

#include <cstddef>
#include <cstdint>

#include "fuzz_support.hpp"
#include "input/html/html_table_reader.hpp"
#include "item_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::check_reader(kestrova::read_html_table_bytes, fuzz::as_text(data, size), true);
    return 0;
}
