#include "input/table_kind.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "common/file_ops.hpp"
#include "common/text.hpp"
#include "common/unique_fd.hpp"
#include "input/text/text_decode.hpp"

namespace kestrova {

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The text after an optional UTF-8 byte-order mark and blanks.
std::string_view skip_bom_and_blanks(std::string_view s) {
    if (s.starts_with("\xEF\xBB\xBF"))
        s.remove_prefix(3);
    while (!s.empty() && is_blank(s[0]))
        s.remove_prefix(1);
    return s;
}

// The text after blanks and HTML comments. A comment not closed within the text leaves nothing.
std::string_view skip_blanks_and_comments(std::string_view s) {
    for (;;) {
        while (!s.empty() && is_blank(s[0]))
            s.remove_prefix(1);
        if (!s.starts_with("<!--"))
            return s;
        const std::size_t end = s.find("-->", 4);
        if (end == std::string_view::npos)
            return {};
        s.remove_prefix(end + 3);
    }
}

// Pages begin with a document type, the html element or, from exporters that leave those out,
// one of the elements that may open a page.
bool starts_page(std::string_view text) {
    static constexpr std::string_view kStarts[] = {"<!doctype html", "<html", "<table", "<head",
                                                   "<body",          "<meta", "<title", "<style"};
    for (const std::string_view start : kStarts) {
        if (starts_with_ascii_nocase(text, start))
            return true;
    }
    return false;
}

// An XHTML page: an XML declaration, then the document type or the html element.
bool starts_xhtml(std::string_view text) {
    if (!starts_with_ascii_nocase(text, "<?xml"))
        return false;
    const std::size_t end = text.find("?>");
    if (end == std::string_view::npos)
        return false;
    text = skip_blanks_and_comments(text.substr(end + 2));
    return starts_with_ascii_nocase(text, "<!doctype html") ||
           starts_with_ascii_nocase(text, "<html");
}

// Whether the text, after a UTF-8 byte-order mark and blanks, starts a page.
bool is_page(std::string_view text) {
    text = skip_bom_and_blanks(text);
    return starts_page(skip_blanks_and_comments(text)) || starts_xhtml(text);
}

// UTF-16 text after its byte-order mark with each ASCII character as one byte and any other
// as 0x80, which no page start holds: enough to see how the text starts.
std::string utf16_as_ascii(std::string_view s, bool big_endian) {
    std::string out;
    out.reserve(s.size() / 2);
    for (std::size_t i = 0; i + 1 < s.size(); i += 2) {
        const auto low = static_cast<unsigned char>(s[big_endian ? i + 1 : i]);
        const auto high = static_cast<unsigned char>(s[big_endian ? i : i + 1]);
        out += high == 0 && low < 0x80 ? static_cast<char>(low) : '\x80';
    }
    return out;
}

}  // namespace

TableKind table_kind(std::string_view start) {
    if (start.starts_with("PK\x03\x04"))
        return TableKind::Zip;
    if (start.starts_with("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"))
        return TableKind::Compound;
    // UTF-16 text holds NUL bytes and is recognised by its byte-order mark; a page saved so
    // is read as one, as the HTML reader decodes it.
    if (const char* const encoding = utf16_bom_encoding(start))
        return is_page(utf16_as_ascii(start.substr(2), std::string_view(encoding) == "UTF-16BE"))
                   ? TableKind::Html
                   : TableKind::Text;
    if (start.find('\0') != std::string_view::npos)
        return TableKind::Other;
    const std::string_view text = skip_bom_and_blanks(start);
    // Before the XHTML test: a spreadsheet's XML may carry HTML in its own namespace.
    if (starts_with_ascii_nocase(text, "<?xml") &&
        text.find("urn:schemas-microsoft-com:office:spreadsheet") != std::string_view::npos)
        return TableKind::XmlSpreadsheet;
    if (is_page(text))
        return TableKind::Html;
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
