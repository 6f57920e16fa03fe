#include "app/file_folder.hpp"

namespace kestrova {

namespace {

bool is_sep(char c) {
    return c == '/' || c == '\\';
}

bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Length of a leading drive ("C:") or network-share prefix ("//server/share").
std::size_t drive_length(std::string_view p) {
    if (p.size() >= 2 && is_ascii_letter(p[0]) && p[1] == ':')
        return 2;
    if (p.size() >= 3 && is_sep(p[0]) && is_sep(p[1]) && !is_sep(p[2])) {
        std::size_t server_end = 2;
        while (server_end < p.size() && !is_sep(p[server_end]))
            ++server_end;
        if (server_end == p.size())
            return 0;  // "//name": a name in the root, not a share
        std::size_t share_end = server_end + 1;
        while (share_end < p.size() && !is_sep(p[share_end]))
            ++share_end;
        if (share_end == server_end + 1)
            return 0;  // "//server//x": no share name, not a share path
        return share_end;
    }
    return 0;
}

}  // namespace

std::string file_folder(std::string_view path) {
    const std::size_t drive = drive_length(path);
    std::string_view rest = path.substr(drive);
    std::size_t end = rest.size();
    while (end > 0 && !is_sep(rest[end - 1]))
        --end;
    std::size_t head = end;
    while (head > 0 && is_sep(rest[head - 1]))
        --head;
    // Nothing but separators in front of the name: that is the root, keep it whole.
    if (head == 0)
        head = end;
    return std::string(path.substr(0, drive)) + std::string(rest.substr(0, head));
}

}  // namespace kestrova
