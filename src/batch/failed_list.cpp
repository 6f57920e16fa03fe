#include "batch/failed_list.hpp"

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string_view>

#include "common/file_ops.hpp"
#include "common/path_ext.hpp"
#include "common/pending_files.hpp"

namespace kestrova {

namespace {

void append_csv_field(std::string& out, std::string_view value) {
    if (value.find_first_of(",\"\r\n") == std::string_view::npos) {
        out += value;
        return;
    }
    out += '"';
    for (char c : value) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

// The table, written as it is built: items share their SKU's text, so a few long SKUs repeated
// over many rows would make a whole table in memory many times their size.
void write_table(int fd, const std::vector<DownloadItem>& items, const std::string& path) {
    constexpr std::size_t kChunk = 64 * 1024;
    std::string chunk = "sku,url\n";
    for (const DownloadItem& item : items) {
        append_csv_field(chunk, item.sku);
        chunk += ',';
        append_csv_field(chunk, item.url);
        chunk += '\n';
        if (chunk.size() >= kChunk) {
            write_all(fd, chunk.data(), chunk.size(), path);
            chunk.clear();
        }
    }
    write_all(fd, chunk.data(), chunk.size(), path);
}

std::string folder_of(const std::string& path) {
    const std::string folder = std::filesystem::path(path).parent_path().string();
    return folder.empty() ? "." : folder;
}

}  // namespace

std::optional<std::string> failed_list_problem(const std::string& path) {
    std::error_code ec;
    if (path.empty() || std::filesystem::is_directory(path, ec))
        return "失败列表不能是目录: " + path;
    if (!std::filesystem::is_directory(folder_of(path), ec))
        return "失败列表的目录不存在: " + folder_of(path);
    return std::nullopt;
}

void write_failed_list(const std::string& path, const std::vector<DownloadItem>& items) {
    if (items.empty()) {
        remove_file(path);
        return;
    }
    PendingFiles& pending = PendingFiles::instance();
    const std::string base(last_component(path));
    CreatedFile temp = pending.create(join_path(folder_of(path), "." + base + ".tmp"), 0600);
    try {
        write_table(temp.fd.get(), items, temp.path);
        if (::fsync(temp.fd.get()) != 0 || temp.fd.close() != 0)
            throw OsError(errno, temp.path);
        pending.rename_over(temp.path, path);
    } catch (...) {
        temp.fd.reset();
        ::unlink(temp.path.c_str());
        pending.release(temp.path);
        throw;
    }
}

}  // namespace kestrova
