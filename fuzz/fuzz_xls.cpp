// The binary workbook path of DataParser: parse_file on a ".xls" file whose bytes are a compound
// file (or anything else). A damaged workbook must give the workbook prefix and a cause, and
// every item must be a well-formed one.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/text.hpp"
#include "fuzz_support.hpp"
#include "input/data_parser.hpp"

using namespace kestrova;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzz::write_scratch_file("book.xls", fuzz::as_text(data, size));
    try {
        const auto items = DataParser::parse_file(path);
        for (const DownloadItem& item : items) {
            FUZZ_CHECK(kestrova::starts_with_http_scheme(item.url.str()));
            FUZZ_CHECK(!item.sku.str().empty());
        }
    } catch (const ParseError& e) {
        const std::string_view what = e.what();
        constexpr std::string_view prefix = "Excel文件解析失败: ";
        FUZZ_CHECK(what.starts_with(prefix));
        FUZZ_CHECK(what.size() > prefix.size());
    }
    return 0;
}
