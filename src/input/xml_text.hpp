#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include <orcus/sax_parser.hpp>

namespace kestrova {

// An XML part as the SAX parser gets it, ended by a NUL and a '<', with guard bytes after that.
// The parser stops at the end of the root element, so a complete part never reaches the '<'.
// A part cut short would otherwise be hazardous: the parser ends quietly when the text stops
// between tags (rows silently lost), and it steps past the end after an entity that ends the
// text. The '<' turns both into an error ("<" then nothing). The guard bytes stop the scans
// that look one character further ('!': not skipped as a control character, and not a quote).
//
// The buffer is filled in place (a part is inflated straight into it) and can take one part
// after another, never zero-filled first.
class XmlText {
  public:
    // Room for a part of `size` bytes (and one more, for a length check); returns where the
    // part goes.
    char* prepare(std::size_t size);
    // The part's `size` bytes are in place. Throws when the parser must not see them.
    void finish(std::size_t size);
    void release();

    const char* data() const { return data_.get(); }
    std::size_t size() const { return size_; }

  private:
    static constexpr std::size_t kPad = 16;

    std::unique_ptr<char[]> data_;
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;
};

template <typename Handler>
void parse_xml(const XmlText& xml, Handler& handler) {
    orcus::sax_parser<Handler> parser(xml.data(), xml.size(), handler);
    parser.parse();
}

// `n == lit` for a literal, compared in line: the readers test every element and attribute
// name of parts that run to millions of them.
template <std::size_t N>
bool named(std::string_view n, const char (&lit)[N]) {
    if (n.size() != N - 1)
        return false;
    for (std::size_t i = 0; i + 1 < N; ++i) {
        if (n[i] != lit[i])
            return false;
    }
    return true;
}

}  // namespace kestrova
