// Reading a CSV table from a real file: encoding detection (UTF-8, GBK, GB2312), the parser
// and extraction. The parser must give the same rows however its input is cut into pieces, and
// the streaming extraction of parse_file must give the same items as extract_data on the rows.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.hpp"
#include "fuzz_support.hpp"
#include "input/data_parser.hpp"
#include "input/text/csv_parser.hpp"
#include "input/text/csv_reader.hpp"
#include "input/text/utf8_check.hpp"
#include "item_checks.hpp"

using namespace kestrova;

namespace {

bool is_error_text(std::string_view what) {
    return what.starts_with("CSV文件解析失败: ") || what == "无法解析CSV文件编码";
}

// The parser fed in pieces whose lengths come from the input's own bytes.
DataParser::Rows parse_in_pieces(std::string_view text) {
    RowsSink sink;
    CsvParser parser(sink);
    std::size_t i = 0;
    std::size_t step = 1;
    while (i < text.size()) {
        const std::size_t n = std::min(step, text.size() - i);
        parser.feed(text.data() + i, n);
        step = static_cast<unsigned char>(text[i]) % 7 + 1;
        i += n;
    }
    parser.finish();
    return sink.rows;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    const std::string path = fuzz::write_scratch_file("table.csv", text);

    DataParser::Rows rows;
    try {
        RowsSink sink;
        read_csv(path, sink);
        rows = std::move(sink.rows);
    } catch (const ParseError& e) {
        FUZZ_CHECK(is_error_text(e.what()));
        try {
            DataParser::parse_file(path);
            FUZZ_CHECK(!"parse_file read a table that read_csv refused");
        } catch (const ParseError& again) {
            FUZZ_CHECK(std::string_view(again.what()) == e.what());
        }
        return 0;
    }

    for (const DataParser::Row& row : rows) {
        FUZZ_CHECK(!row.empty() && row.size() <= kDetectColumns);
        for (const std::string& cell : row)
            FUZZ_CHECK(trim(cell) == cell);
    }
    if (check_utf8(text.data(), text.size(), true).valid) {
        RowsSink sink;
        CsvParser whole(sink);
        whole.feed(text.data(), text.size());
        whole.finish();
        FUZZ_CHECK(sink.rows == rows);
        FUZZ_CHECK(parse_in_pieces(text) == rows);
    }

    fuzz::check_columns(rows);
    const auto items = DataParser::extract_data(rows);
    fuzz::check_items(rows, items);
    FUZZ_CHECK(fuzz::without_rows(DataParser::parse_file(path)) == fuzz::without_rows(items));
    return 0;
}
