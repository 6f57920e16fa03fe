#include "download/url_text.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdlib>

namespace kestrova {

namespace {

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

bool is_alpha(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// RFC 3986: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." )
bool is_scheme(std::string_view s) {
    if (s.empty() || !is_alpha(s[0]))
        return false;
    for (char c : s) {
        if (!is_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.')
            return false;
    }
    return true;
}

bool needs_escape(unsigned char c) {
    if (c <= 0x20 || c >= 0x7F)
        return true;
    switch (c) {
        case '"':
        case '<':
        case '>':
        case '\\':
        case '^':
        case '`':
        case '{':
        case '|':
        case '}':
            return true;
        default:
            return false;
    }
}

// Where the authority of `s` begins: after "scheme://", after a leading "//", or nowhere
// (npos) for a reference that has none.
std::size_t authority_start(std::string_view s) {
    const std::size_t sep = s.find("://");
    if (sep != std::string_view::npos && is_scheme(s.substr(0, sep)))
        return sep + 3;
    if (s.starts_with("//"))
        return 2;
    return std::string_view::npos;
}

// "user:password" rather than "host:port": a colon followed by anything but a port number.
// An IPv6 literal ("[::1]:80") has colons of its own.
bool looks_like_user_and_password(std::string_view authority) {
    if (authority.starts_with('['))
        return false;
    const std::size_t colon = authority.find(':');
    if (colon == std::string_view::npos || colon + 1 == authority.size())
        return false;
    return authority.find_first_not_of("0123456789", colon + 1) != std::string_view::npos;
}

// The user information of `url` as written, its "@" included; empty when it has none.
std::string user_info_of(std::string_view url) {
    const std::string shown = without_user_info(url);
    if (shown.size() == url.size())
        return {};
    std::size_t start = authority_start(url);
    if (start == std::string_view::npos)
        start = 0;
    return std::string(url.substr(start, url.size() - shown.size()));
}

void erase_all(std::string& text, const std::string& part) {
    if (part.empty())
        return;
    for (std::size_t at; (at = text.find(part)) != std::string::npos;)
        text.erase(at, part.size());
}

// The settings libcurl takes its proxy from, in both cases, as other programs read them too.
constexpr const char* kProxyVariables[] = {"http_proxy", "https_proxy", "all_proxy",
                                           "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"};

bool is_word_break(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\'' || c == '"' || c == '<' ||
           c == '>';
}

}  // namespace

std::string encode_url(std::string_view url) {
    std::size_t from = authority_start(url);
    if (from != std::string_view::npos) {
        from = url.find_first_of("/?#", from);
        if (from == std::string_view::npos)
            return std::string(url);
    } else {
        from = 0;
    }
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out(url.substr(0, from));
    out.reserve(url.size() + 16);
    for (std::size_t i = from; i < url.size(); ++i) {
        const auto c = static_cast<unsigned char>(url[i]);
        if (c == '%') {
            const bool escape = i + 2 < url.size() && is_hex(url[i + 1]) && is_hex(url[i + 2]);
            out += escape ? "%" : "%25";
        } else if (needs_escape(c)) {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 0xF];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string without_user_info(std::string_view url) {
    const std::size_t scheme_end = authority_start(url);
    // Without a scheme: "user:password@host:port", as proxy settings are often written.
    const std::size_t from = scheme_end == std::string_view::npos ? 0 : scheme_end;
    const std::size_t end = std::min(url.find_first_of("/?#", from), url.size());
    const std::string_view authority = url.substr(from, end - from);
    std::size_t cut_end = authority.rfind('@');  // the user information ends here, "@" and all
    if (cut_end != std::string_view::npos) {
        cut_end += from + 1;
    } else if (looks_like_user_and_password(authority)) {
        // A password typed with a "/", "?" or "#" of its own ends the authority early; its
        // "@" comes later. Without any, only a word with a scheme is taken for a URL, and its
        // malformed authority is left out whole.
        const std::size_t at = url.find('@', end);
        cut_end = at != std::string_view::npos           ? at + 1
                  : scheme_end != std::string_view::npos ? end
                                                         : std::string_view::npos;
    }
    if (cut_end == std::string_view::npos)
        return std::string(url);
    std::string out(url.substr(0, from));
    out += url.substr(cut_end);
    return out;
}

std::string hide_user_info(std::string_view text, std::string_view known) {
    std::string rest(text);
    // The user information of the URL and of the proxy settings goes out literally first, so
    // that quotes or blanks inside a password cannot split it into several words.
    erase_all(rest, user_info_of(known));
    for (const char* name : kProxyVariables) {
        if (const char* setting = std::getenv(name))
            erase_all(rest, user_info_of(setting));
    }
    text = rest;
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (is_word_break(text[i])) {
            out += text[i++];
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && !is_word_break(text[end]))
            ++end;
        out += without_user_info(text.substr(i, end - i));
        i = end;
    }
    return out;
}

}  // namespace kestrova
