// The CSV parser and the strict UTF-8 check in memory, without the file reader around them:
// many more inputs per second than fuzz_csv. The parser must give the same rows however its
// input is cut into pieces; the UTF-8 check must agree with ICU's strict conversion and must
// leave undecided only a cut-off character's bytes.

#include <unicode/ustring.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.hpp"
#include "fuzz_support.hpp"
#include "input/data_parser.hpp"
#include "input/text/csv_parser.hpp"
#include "input/text/utf8_check.hpp"

using namespace kestrova;

namespace {

bool icu_accepts(std::string_view s) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t needed = 0;
    u_strFromUTF8(nullptr, 0, &needed, s.data(), static_cast<int32_t>(s.size()), &status);
    return status == U_BUFFER_OVERFLOW_ERROR || status == U_STRING_NOT_TERMINATED_WARNING ||
           U_SUCCESS(status);
}

DataParser::Rows parse(std::string_view text, std::size_t first_piece) {
    RowsSink sink;
    CsvParser parser(sink);
    std::size_t i = 0;
    std::size_t step = std::max<std::size_t>(first_piece, 1);
    while (i < text.size()) {
        const std::size_t n = std::min(step, text.size() - i);
        parser.feed(text.data() + i, n);
        step = static_cast<unsigned char>(text[i]) % 5 + 1;
        i += n;
    }
    parser.finish();
    return sink.rows;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);

    const Utf8Check whole = check_utf8(text.data(), text.size(), true);
    FUZZ_CHECK(whole.valid == icu_accepts(text));
    if (whole.valid)
        FUZZ_CHECK(whole.complete == text.size());
    for (std::size_t cut : {size / 2, size / 3, size > 0 ? size - 1 : 0}) {
        const Utf8Check head = check_utf8(text.data(), cut, false);
        FUZZ_CHECK(head.complete <= cut);
        if (whole.valid) {
            FUZZ_CHECK(head.valid);
            FUZZ_CHECK(cut - head.complete < 4);
            FUZZ_CHECK(check_utf8(text.data(), head.complete, true).valid);
        }
    }

    const DataParser::Rows rows = parse(text, size);
    for (const DataParser::Row& row : rows) {
        FUZZ_CHECK(!row.empty() && row.size() <= kDetectColumns);
        for (const std::string& cell : row)
            FUZZ_CHECK(trim(cell) == cell);
    }
    FUZZ_CHECK(parse(text, 1) == rows);
    FUZZ_CHECK(parse(text, 3) == rows);
    return 0;
}
