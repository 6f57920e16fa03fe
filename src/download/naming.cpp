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

namespace {

// The bytes of a control character that has to go from a name, 0 when `s` does not start with
// one. C0, DEL and C1 controls (ESC, BEL, CSI...) would reach file names and archive members as
// they are, and terminals and archivers obey some of them; the bidirectional embeddings,
// overrides and isolates reorder what a file manager or a listing shows, so that "gpj.exe"
// can read as "exe.jpg".
std::size_t control_bytes(std::string_view s) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    if (byte(0) < 0x20 || byte(0) == 0x7f)
        return 1;
    // U+0080..U+009F: C2 80..C2 9F.
    if (s.size() >= 2 && byte(0) == 0xc2 && byte(1) >= 0x80 && byte(1) <= 0x9f)
        return 2;
    // U+202A..U+202E: E2 80 AA..AE; U+2066..U+2069: E2 81 A6..A9.
    if (s.size() >= 3 && byte(0) == 0xe2 &&
        ((byte(1) == 0x80 && byte(2) >= 0xaa && byte(2) <= 0xae) ||
         (byte(1) == 0x81 && byte(2) >= 0xa6 && byte(2) <= 0xa9)))
        return 3;
    return 0;
}

}  // namespace

std::string DownloadEngine::sanitize_filename(const std::string& name) {
    // Trimmed first, so that white space at the ends (a tab, say) goes instead of turning
    // into "_" below.
    const std::string_view trimmed = trim(name);
    std::string cleaned;
    cleaned.reserve(trimmed.size());
    for (std::size_t i = 0; i < trimmed.size();) {
        if (const std::size_t n = control_bytes(trimmed.substr(i))) {
            cleaned += '_';
            i += n;
            continue;
        }
        const char c = trimmed[i++];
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
                cleaned += '_';
                break;
            default:
                cleaned += c;
                break;
        }
    }
    // The cut is in bytes, the file system's measure; RunNames cuts once more to make room for
    // a number and an extension.
    cleaned.resize(first_bytes(cleaned, kMaxNameBytes).size());
    // Nothing, ".", ".." or more dots name no file of their own (or the folder itself), and a
    // name of dots followed by ".jpg" has no extension: the file would be saved but never
    // archived. One "_" stands for such a SKU.
    if (cleaned.find_first_not_of('.') == std::string::npos)
        return std::string(1, '_');
    return cleaned;
}

}  // namespace kestrova
