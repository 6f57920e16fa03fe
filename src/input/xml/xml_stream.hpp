#pragma once

#include <cstddef>
#include <exception>
#include <span>
#include <string>
#include <string_view>

#include <libxml/parser.h>

namespace kestrova {

// An attribute as the parser gives it: its local name, whether it has a namespace prefix.
struct XmlAttr {
    std::string_view name;
    bool prefixed;
    std::string_view value;
};

// What a reader does with the parts of an XML text, in document order. Names are local names,
// without their prefix. A handler may throw: the parse stops and the exception goes on.
class XmlEvents {
  public:
    virtual ~XmlEvents() = default;
    virtual void start(std::string_view name, std::span<const XmlAttr> attrs) = 0;
    virtual void end(std::string_view /*name*/) {}
    virtual void text(std::string_view /*s*/) {}
};

// Counts the attributes of each start tag as the bytes pass, before the parser sees them. The
// parser checks each attribute against all the ones before it in the tag, so a tag of a few
// hundred thousand attributes (a few hundred kilobytes) costs it minutes; no element of a table
// has more than a few dozen. Only tags long enough to hold that many are counted.
class AttributeGuard {
  public:
    static constexpr std::size_t kMaxAttributes = 1000;

    // False once a start tag has passed kMaxAttributes.
    bool scan(std::string_view piece);

  private:
    enum class State : unsigned char { text, open, tag, quote, markup };
    State state_ = State::text;
    char quote_ = 0;
    std::size_t count_ = 0;
};

// libxml2's push parser over a text given in pieces as it is read, so that a part is never held
// whole. Network access is off, external entities are not loaded and no entity is expanded but
// the predefined ones and character references. XML's own rules hold: a CR LF in a text becomes
// LF. Throws std::runtime_error, "<what>: <the parser's message>", on text that is not
// well-formed XML, including text that ends before its root element does, and on a start tag of
// more than AttributeGuard::kMaxAttributes attributes.
class XmlStream {
  public:
    XmlStream(XmlEvents& events, std::string what);
    ~XmlStream();
    XmlStream(const XmlStream&) = delete;
    XmlStream& operator=(const XmlStream&) = delete;

    void feed(std::string_view piece);
    void finish();

  private:
    static void on_start(void* self, const xmlChar* name, const xmlChar* prefix, const xmlChar* uri,
                         int nb_namespaces, const xmlChar** namespaces, int nb_attributes,
                         int nb_defaulted, const xmlChar** attributes);
    static void on_end(void* self, const xmlChar* name, const xmlChar* prefix, const xmlChar* uri);
    static void on_text(void* self, const xmlChar* s, int len);
    static void on_error(void* self, xmlErrorPtr error);
    void check(int rc);

    XmlEvents& events_;
    std::string what_;
    xmlParserCtxtPtr ctxt_ = nullptr;
    std::exception_ptr thrown_;
    AttributeGuard guard_;
    std::string error_;  // the parser's first error
};

// Parses a whole text.
void parse_xml(std::string_view text, XmlEvents& events, std::string what);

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
