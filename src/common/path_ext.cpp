/*
 * Splits and joins paths purely as text, without asking the file system. The other splitting
 * functions build on last_component, so a dot in a folder's name is not taken for the start of an
 * extension.
 */
#include "common/path_ext.hpp"

#include "common/config.hpp"
#include "common/text.hpp"

namespace kestrova {

bool is_path_separator(char c) {
    return c == '/' || c == '\\';
}

std::string_view last_component(std::string_view path) {
    const auto pos = path.find_last_of("/\\");
    return pos == std::string_view::npos ? path : path.substr(pos + 1);
}

std::string_view path_extension(std::string_view path) {
    const std::string_view comp = last_component(path);
    const auto dot = comp.rfind('.');
    if (dot == std::string_view::npos)
        return {};
    // A dot only starts an extension when something other than dots precedes it.
    if (comp.find_first_not_of('.') >= dot)
        return {};
    return comp.substr(dot);
}

std::string_view path_stem(std::string_view path) {
    return path.substr(0, path.size() - path_extension(path).size());
}

bool has_allowed_extension(std::string_view path) {
    const std::string_view ext = path_extension(path);
    if (ext.empty())
        return false;
    return Config::is_allowed_extension(to_lower(ext));
}

std::string folder_of(std::string_view path) {
    std::string_view folder = path.substr(0, path.size() - last_component(path).size());
    // Stops at one character so that the root "/" stays; "out//a.jpg" gives "out".
    while (folder.size() > 1 && is_path_separator(folder.back()))
        folder.remove_suffix(1);
    return folder.empty() ? std::string(".") : std::string(folder);
}

std::string join_path(std::string_view folder, std::string_view name) {
    std::string out(folder);
    // An empty folder gets no separator, which would turn a relative name into one under the root.
    if (!out.empty() && !is_path_separator(out.back()))
        out += '/';
    out += name;
    return out;
}

}  // namespace kestrova
