#include "input/xlsx/formula_link.hpp"

#include <optional>

#include "common/text.hpp"
#include "input/columns/link_target.hpp"

namespace kestrova {

namespace {

void skip_blanks(std::string_view& s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\n' || s.front() == '\r'))
        s.remove_prefix(1);
}

// Removes `word` (lower case) from the start of `s`, in any case.
bool take_word(std::string_view& s, std::string_view word) {
    if (!starts_with_ascii_nocase(s, word))
        return false;
    s.remove_prefix(word.size());
    return true;
}

// The first argument of a call of `a` or `b` (lower case; "_xlfn." before them allowed) when
// the formula is that call and the argument a string literal; else none.
std::optional<std::string> literal_argument(std::string_view f, std::string_view a,
                                            std::string_view b) {
    skip_blanks(f);
    take_word(f, "_xlfn.");
    if (!take_word(f, a) && !take_word(f, b))
        return std::nullopt;
    skip_blanks(f);
    if (!take_word(f, "("))
        return std::nullopt;
    skip_blanks(f);
    if (!take_word(f, "\""))
        return std::nullopt;
    // A string literal: a doubled quote stands for one.
    std::string literal;
    for (;;) {
        const std::size_t quote = f.find('"');
        if (quote == std::string_view::npos)
            return std::nullopt;
        literal.append(f.substr(0, quote));
        f.remove_prefix(quote + 1);
        if (!take_word(f, "\""))
            break;
        literal += '"';
    }
    skip_blanks(f);
    // Anything but the end of the argument makes the literal part of an expression.
    if (!f.starts_with(',') && !f.starts_with(')'))
        return std::nullopt;
    return literal;
}

}  // namespace

std::string formula_link(std::string_view f) {
    const std::optional<std::string> literal = literal_argument(f, "hyperlink", "image");
    return literal ? link_target(*literal) : std::string();
}

std::string cell_picture_id(std::string_view f) {
    return literal_argument(f, "dispimg", "dispimg").value_or(std::string());
}

}  // namespace kestrova
