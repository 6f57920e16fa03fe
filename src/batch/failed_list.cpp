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

std::string csv_field(std::string_view value) {
    if (value.find_first_of(",\"\r\n") == std::string_view::npos)
        return std::string(value);
    std::string quoted = "\"";
    for (char c : value) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

std::string folder_of(const std::string& path) {
    const std::string folder = std::filesystem::path(path).parent_path().string();
    return folder.empty() ? "." : folder;
}

}  // namespace

std::string failed_table(const std::vector<DownloadItem>& items) {
    std::string table = "sku,url\n";
    for (const DownloadItem& item : items)
        table += csv_field(item.sku) + "," + csv_field(item.url) + "\n";
    return table;
}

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
        const std::string table = failed_table(items);
        write_all(temp.fd.get(), table.data(), table.size(), temp.path);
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
