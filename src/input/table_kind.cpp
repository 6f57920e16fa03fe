#include "input/table_kind.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/file_ops.hpp"
#include "common/text.hpp"
#include "common/unique_fd.hpp"

namespace kestrova {

namespace {

// The text after an optional UTF-8 byte-order mark and blanks.
std::string_view skip_bom_and_blanks(std::string_view s) {
    if (s.starts_with("\xEF\xBB\xBF"))
        s.remove_prefix(3);
    while (!s.empty() && (s[0] == ' ' || s[0] == '\t' || s[0] == '\r' || s[0] == '\n'))
        s.remove_prefix(1);
    return s;
}

}  // namespace

TableKind table_kind(std::string_view start) {
    if (start.starts_with("PK\x03\x04"))
        return TableKind::Zip;
    if (start.starts_with("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"))
        return TableKind::Compound;
    // UTF-16 text holds NUL bytes and is recognised by its byte-order mark.
    if (start.starts_with("\xFF\xFE") || start.starts_with("\xFE\xFF"))
        return TableKind::Text;
    if (start.find('\0') != std::string_view::npos)
        return TableKind::Other;
    const std::string_view text = skip_bom_and_blanks(start);
    if (starts_with_ascii_nocase(text, "<!doctype html") ||
        starts_with_ascii_nocase(text, "<html") || starts_with_ascii_nocase(text, "<table"))
        return TableKind::Html;
    if (starts_with_ascii_nocase(text, "<?xml") &&
        text.find("urn:schemas-microsoft-com:office:spreadsheet") != std::string_view::npos)
        return TableKind::XmlSpreadsheet;
    return TableKind::Text;
}

std::string read_file_start(const std::string& path, std::size_t n) {
    const UniqueFd fd = open_regular_file(path);
    std::string out(n, '\0');
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd.get(), out.data() + got, n - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            throw OsError(errno, path);
        if (r == 0)
            break;
        got += static_cast<std::size_t>(r);
    }
    out.resize(got);
    return out;
}

}  // namespace kestrova
