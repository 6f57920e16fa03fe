#include "input/xlsx/formula_link.hpp"

#include "input/columns/link_target.hpp"

namespace kestrova {

namespace {

void skip_blanks(std::string_view& s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\n' || s.front() == '\r'))
        s.remove_prefix(1);
}

// Removes `word` from the start of `s`, in any case.
bool take_word(std::string_view& s, std::string_view word) {
    if (s.size() < word.size())
        return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        char c = s[i];
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        if (c != word[i])
            return false;
    }
    s.remove_prefix(word.size());
    return true;
}

}  // namespace

std::string formula_link(std::string_view f) {
    skip_blanks(f);
    take_word(f, "_XLFN.");
    if (!take_word(f, "HYPERLINK") && !take_word(f, "IMAGE"))
        return {};
    skip_blanks(f);
    if (!take_word(f, "("))
        return {};
    skip_blanks(f);
    if (!take_word(f, "\""))
        return {};
    // A string literal: a doubled quote stands for one.
    std::string literal;
    for (;;) {
        const std::size_t quote = f.find('"');
        if (quote == std::string_view::npos)
            return {};
        literal.append(f.substr(0, quote));
        f.remove_prefix(quote + 1);
        if (!take_word(f, "\""))
            break;
        literal += '"';
    }
    skip_blanks(f);
    // Anything but the end of the argument makes the literal part of an expression.
    if (!f.starts_with(',') && !f.starts_with(')'))
        return {};
    return link_target(literal);
}

}  // namespace kestrova
