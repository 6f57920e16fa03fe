// The binary workbook path of DataParser: parse_file on a ".xls" file whose bytes are a compound
// file (or anything else). A damaged workbook must give the workbook prefix and a cause, and
// every item must be a well-formed one. Where the items are the workbook's pictures, each is
// read back through the picture store's index: a damaged store gives a cause, never a crash.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/text.hpp"
#include "fuzz_support.hpp"
#include "input/data_parser.hpp"
#include "input/workbook_pictures.hpp"
#include "input/xls/sheet_extras.hpp"

using namespace kestrova;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzz::write_scratch_file("book.xls", fuzz::as_text(data, size));
    try {
        const auto items = DataParser::parse_file(path);
        bool pictures = false;
        for (const DownloadItem& item : items) {
            FUZZ_CHECK(!item.sku.str().empty());
            if (item.source == ItemSource::Picture) {
                FUZZ_CHECK(xls_picture_blip(item.url.str()) != 0);
                pictures = true;
            } else {
                FUZZ_CHECK(kestrova::starts_with_http_scheme(item.url.str()));
            }
        }
        if (pictures) {
            const auto store = WorkbookPictures::open(path);
            for (const DownloadItem& item : items) {
                std::uint64_t bytes = 0;
                try {
                    store->read(item.url.str(),
                                [&](std::string_view piece) { bytes += piece.size(); });
                } catch (const std::runtime_error& e) {
                    FUZZ_CHECK(std::string_view(e.what()).size() > 0);
                }
                FUZZ_CHECK(bytes <= size + 14);  // a bitmap's file header is all a read adds
            }
        }
    } catch (const ParseError& e) {
        const std::string_view what = e.what();
        constexpr std::string_view prefix = "Excel文件解析失败: ";
        FUZZ_CHECK(what.starts_with(prefix));
        FUZZ_CHECK(what.size() > prefix.size());
    }
    return 0;
}
