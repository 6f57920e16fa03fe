#include "batch/failed_list.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string_view>

#include "batch/csv_field.hpp"
#include "common/file_ops.hpp"
#include "common/path_ext.hpp"
#include "common/text.hpp"
#include "common/whole_file.hpp"

namespace kestrova {

namespace {

// The table, written as it is built: items share their SKU's text, so a few long SKUs repeated
// over many rows would make a whole table in memory many times their size. It starts with a
// byte-order mark: without one, Excel takes a CSV file for the local code page and shows the
// Chinese SKUs garbled; the table readers skip it.
void write_table(WholeFile& file, const std::vector<DownloadItem>& items) {
    constexpr std::size_t kChunk = 64 * 1024;
    std::string chunk = "\xEF\xBB\xBFsku,url\n";
    for (const DownloadItem& item : items) {
        if (item.source == ItemSource::Picture)
            continue;
        append_csv_field(chunk, item.sku);
        chunk += ',';
        append_csv_field(chunk, item.url);
        chunk += '\n';
        if (chunk.size() >= kChunk) {
            file.write(chunk.data(), chunk.size());
            chunk.clear();
        }
    }
    file.write(chunk.data(), chunk.size());
}

bool same_file(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

}  // namespace

std::optional<std::string> failed_list_problem(const std::string& path, const std::string& table,
                                               const std::string& what) {
    std::error_code ec;
    if (trim(path).empty())
        return what + "的文件名为空";
    if (std::filesystem::is_directory(path, ec))
        return what + "不能是目录: " + path;
    const std::string folder = folder_of(path);
    if (!std::filesystem::is_directory(folder, ec))
        return what + "的目录不存在: " + folder;
    // The file replaces what is at its name; a CSV table run again from its own failed list is
    // what that list is for, but a workbook would be lost to CSV text, and a report would
    // replace the table it reports on.
    const std::string ext = to_lower(path_extension(table));
    const bool workbook = ext == ".xlsx" || ext == ".xls";
    if ((workbook || what != "失败列表") && same_file(path, table))
        return what + "不能覆盖数据文件: " + path + (workbook ? ": 它是工作簿，会被改写为CSV" : "");
    // Found now rather than after every image was downloaded.
    try {
        WholeFile probe(path, 0600);
        probe.discard();
    } catch (const OsError& e) {
        return what + "的目录无法写入: " + folder + ": " + e.cause();
    }
    return std::nullopt;
}

std::size_t write_failed_list(const std::string& path, const std::vector<DownloadItem>& items) {
    const auto pictures = static_cast<std::size_t>(
        std::count_if(items.begin(), items.end(),
                      [](const DownloadItem& item) { return item.source == ItemSource::Picture; }));
    if (pictures == items.size()) {
        remove_file(path);
        return pictures;
    }
    remove_leftover_parts(folder_of(path));
    WholeFile list(path, 0600);
    write_table(list, items);
    list.commit_replacing(WholeFile::Flush::yes);
    return pictures;
}

}  // namespace kestrova
