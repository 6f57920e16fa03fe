#include "download/naming.hpp"

#include <array>
#include <cerrno>
#include <charconv>

#include "common/config.hpp"
#include "common/file_ops.hpp"
#include "common/path_ext.hpp"
#include "common/text.hpp"
#include "download/download_engine.hpp"

namespace kestrova {

std::string url_extension(std::string_view url) {
    const std::string_view before_query = url.substr(0, url.find('?'));
    std::string ext = to_lower(path_extension(before_query));
    return Config::is_allowed_extension(ext) ? ext : std::string();
}

std::string format_percent(double value) {
    std::array<char, 64> buf{};
    const auto res =
        std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed, 1);
    return std::string(buf.data(), res.ptr);
}

std::string DownloadEngine::sanitize_filename(const std::string& name) {
    std::string cleaned = name;
    for (char& c : cleaned) {
        switch (c) {
            case '<':
            case '>':
            case ':':
            case '"':
            case '/':
            case '\\':
            case '|':
            case '?':
            case '*':
                c = '_';
                break;
            default:
                break;
        }
    }
    return std::string(first_chars(trim(cleaned), 255));
}

std::string RunNames::unique_path(const std::string& path) {
    // No file name can hold a NUL byte (a SKU may): the system would see only the text before
    // it, so every numbered name would look taken once that prefix exists. Refuse it instead.
    if (path.find('\0') != std::string::npos)
        throw OsError(EINVAL, path.substr(0, path.find('\0')));
    auto it = next_.find(path);
    if (it == next_.end()) {
        // Most names are asked for once: a name is remembered only from its first collision.
        if (!path_exists(path))
            return path;
        it = next_.emplace(path, 1).first;
    }
    unsigned long& next = it->second;
    for (;; ++next) {
        std::string candidate = next == 0 ? path : numbered_path(path, next);
        if (!path_exists(candidate))
            return candidate;
    }
}

void RunNames::freed(const std::string& path) {
    // `path` may be a candidate itself, or the n-th numbered name of one.
    if (const auto it = next_.find(path); it != next_.end())
        it->second = 0;
    const std::string_view ext = path_extension(path);
    const std::string_view stem = std::string_view(path).substr(0, path.size() - ext.size());
    const std::size_t digits = stem.size() - stem.find_last_not_of("0123456789") - 1;
    if (digits == 0 || digits == stem.size() || stem[stem.size() - digits - 1] != '_')
        return;
    unsigned long n = 0;
    const char* first = stem.data() + stem.size() - digits;
    if (std::from_chars(first, stem.data() + stem.size(), n).ec != std::errc() || n == 0)
        return;
    std::string base(stem.substr(0, stem.size() - digits - 1));
    base += ext;
    const auto it = next_.find(base);
    if (it != next_.end() && it->second > n && numbered_path(base, n) == path)
        it->second = n;
}

std::string DownloadEngine::get_unique_path(const std::string& path) {
    return RunNames().unique_path(path);
}

}  // namespace kestrova
