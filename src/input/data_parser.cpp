#include "input/data_parser.hpp"

#include <algorithm>
#include <exception>

#include "common/path_ext.hpp"
#include "common/text.hpp"
#include "input/csv_reader.hpp"
#include "input/item_collector.hpp"
#include "input/xlsx_reader.hpp"

namespace kestrova {

std::vector<DownloadItem> DataParser::parse_file(const std::string& path) {
    const std::string ext = to_lower(path_extension(path));
    if (ext == ".xlsx" || ext == ".xls")
        return _parse_excel(path);
    return _parse_csv(path);
}

std::vector<DownloadItem> DataParser::_parse_excel(const std::string& path) {
    try {
        ItemCollector collector(ItemCollector::Views::Stable);
        read_xlsx(path, collector);
        return collector.finish();
    } catch (const std::exception& e) {
        std::string cause = e.what();
        if (cause.empty())
            cause = "文件无法读取";
        throw ParseError("Excel文件解析失败: " + cause);
    }
}

std::vector<DownloadItem> DataParser::_parse_csv(const std::string& path) {
    ItemCollector collector;
    read_csv(path, collector);
    return collector.finish();
}

std::vector<DownloadItem> DataParser::extract_data(const Rows& data) {
    ItemCollector collector;
    for (const Row& row : data)
        collector.record(RowView(row.begin(), row.end()));
    return collector.finish();
}

std::pair<std::size_t, std::size_t> DataParser::detect_columns(const Rows& data) {
    std::vector<RowView> head;
    for (std::size_t r = 0; r < std::min(kHeadRows, data.size()); ++r)
        head.emplace_back(data[r].begin(), data[r].end());
    const Columns cols = kestrova::detect_columns(head);
    return {cols.url, cols.sku};
}

bool DataParser::has_header(const Rows& data) {
    return !data.empty() && kestrova::has_header(RowView(data.front().begin(), data.front().end()));
}

}  // namespace kestrova
