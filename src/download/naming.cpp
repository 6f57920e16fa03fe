#include "download/naming.hpp"

#include <array>
#include <cerrno>
#include <charconv>
#include <unordered_set>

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

std::string picture_extension(std::string_view start) {
    if (start.starts_with("\xFF\xD8\xFF"))
        return ".jpg";
    if (start.starts_with("\x89PNG\r\n\x1A\n"))
        return ".png";
    if (start.starts_with("GIF87a") || start.starts_with("GIF89a"))
        return ".gif";
    return {};
}

std::string picture_name_extension(std::string_view start) {
    std::string ext = picture_extension(start);
    return ext.empty() ? ".jpg" : ext;
}

std::vector<MirroredName> mirror_names(const std::vector<DownloadItem>& items,
                                       const std::string& folder) {
    std::vector<std::string> extensions;
    extensions.reserve(items.size());
    for (const DownloadItem& item : items)
        extensions.push_back(url_extension(item.url));
    return mirror_names(items, folder, extensions);
}

std::vector<MirroredName> mirror_names(const std::vector<DownloadItem>& items,
                                       const std::string& folder,
                                       const std::vector<std::string>& extensions) {
    std::vector<MirroredName> names;
    names.reserve(items.size());
    // Final name -> the next number to try; and every name given so far.
    std::unordered_map<std::string, unsigned long> next;
    std::unordered_set<std::string> given;
    for (std::size_t k = 0; k < items.size(); ++k) {
        const DownloadItem& item = items[k];
        MirroredName m;
        m.name = DownloadEngine::sanitize_filename(item.sku);
        const std::string& ext = extensions.at(k);
        m.candidate = join_path(folder, m.name + ext);
        const bool converted = !has_allowed_extension(m.candidate);
        const std::string final_name = numbered_path(
            converted ? std::string(path_stem(m.candidate)) + ".jpg" : m.candidate, 0);
        unsigned long& n = next[final_name];
        m.path = numbered_path(final_name, n);
        while (!given.insert(m.path).second)
            m.path = numbered_path(final_name, ++n);
        ++n;
        // The extension the run adds goes; a SKU's own allowed extension, which no URL
        // extension followed, stays part of the SKU.
        const std::string_view last = last_component(m.path);
        m.retry_sku = std::string(ext.empty() && !converted ? last : path_stem(last));
        names.push_back(std::move(m));
    }
    return names;
}

std::string format_percent(double value) {
    std::array<char, 64> buf{};
    const auto res =
        std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed, 1);
    return std::string(buf.data(), res.ptr);
}

std::string DownloadEngine::sanitize_filename(const std::string& name) {
    // Trimmed first, so that white space at the ends (a tab, say) goes instead of turning
    // into "_" below.
    std::string cleaned(trim(name));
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
                // Control characters (ESC, BEL...) would reach file names and archive
                // members as they are; terminals and archivers obey some of them.
                if (static_cast<unsigned char>(c) < 0x20 || c == '\x7f')
                    c = '_';
                break;
        }
    }
    // The cut is in bytes, the file system's measure; RunNames cuts once more to make room for
    // a number and an extension.
    return std::string(first_bytes(cleaned, kMaxNameBytes));
}

}  // namespace kestrova
