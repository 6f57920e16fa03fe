#include "input/xml/xml_stream.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "common/text.hpp"

namespace kestrova {

namespace {

std::string_view view(const xmlChar* s) {
    return s == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char*>(s));
}

// The pieces handed to the parser: small enough that no piece's size is near an int's range.
constexpr std::size_t kPiece = 1 << 20;

}  // namespace

XmlStream::XmlStream(XmlEvents& events, std::string what)
    : events_(events), what_(std::move(what)) {
    xmlInitParser();
    xmlSAXHandler sax{};
    sax.initialized = XML_SAX2_MAGIC;
    sax.startElementNs = on_start;
    sax.endElementNs = on_end;
    sax.characters = on_text;
    sax.ignorableWhitespace = on_text;
    sax.cdataBlock = on_text;
    sax.serror = on_error;
    // No entity declaration is kept and no entity looked up: only the predefined ones expand.
    ctxt_ = xmlCreatePushParserCtxt(&sax, this, nullptr, 0, nullptr);
    if (ctxt_ == nullptr)
        throw std::runtime_error(what_ + ": 无法创建XML解析器");
    xmlCtxtUseOptions(ctxt_, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
}

XmlStream::~XmlStream() {
    // A document type declaration with entity declarations makes the parser build a document
    // to hold them, even without a handler for them; it is ours to free.
    if (ctxt_->myDoc != nullptr)
        xmlFreeDoc(ctxt_->myDoc);
    xmlFreeParserCtxt(ctxt_);
}

bool AttributeGuard::scan(std::string_view piece) {
    const char* p = piece.data();
    const char* const end = p + piece.size();
    const auto find = [&](char c) {
        const void* at = std::memchr(p, c, static_cast<std::size_t>(end - p));
        return at == nullptr ? end : static_cast<const char*>(at);
    };
    while (p < end) {
        switch (state_) {
            case State::text: {
                if (*p != '<')
                    p = find('<');
                if (p == end)
                    break;
                // Each attribute takes at least five bytes (a space, a name, '=' and two
                // quotes), and no '<' stands inside a tag: when the next '<' is closer than
                // that, the tag cannot hold too many. So the bytes are not looked at one by one:
                // the last '<' within that distance is where the next look starts, and only a
                // longer stretch (or one reaching the piece's end) is counted.
                const char* last =
                    p + 1 + std::min(static_cast<std::size_t>(end - p - 1), kMaxAttributes * 5);
                while (--last > p && *last != '<') {
                }
                if (last > p) {
                    p = last;
                    break;
                }
                ++p;
                state_ = State::open;
                break;
            }
            case State::open:
                // End tags, comments, declarations and processing instructions have no
                // attributes: they are passed over to their '>'.
                state_ = *p == '/' || *p == '!' || *p == '?' ? State::markup : State::tag;
                count_ = 0;
                break;
            case State::tag:
                for (; p < end; ++p) {
                    const char c = *p;
                    if (c == '=') {
                        if (++count_ > kMaxAttributes)
                            return false;
                    } else if (c == '"' || c == '\'') {
                        quote_ = c;
                        state_ = State::quote;
                        ++p;
                        break;
                    } else if (c == '>') {
                        state_ = State::text;
                        ++p;
                        break;
                    }
                }
                break;
            case State::quote:
                p = find(quote_);
                if (p < end)
                    ++p, state_ = State::tag;
                break;
            case State::markup:
                p = find('>');
                if (p < end)
                    ++p, state_ = State::text;
                break;
        }
    }
    return true;
}

void XmlStream::feed(std::string_view piece) {
    if (!guard_.scan(piece))
        throw std::runtime_error(what_ + ": 元素的属性过多（超过" +
                                 std::to_string(AttributeGuard::kMaxAttributes) + "个）");
    while (!piece.empty()) {
        const std::size_t n = std::min(piece.size(), kPiece);
        check(xmlParseChunk(ctxt_, piece.data(), static_cast<int>(n), 0));
        piece.remove_prefix(n);
    }
}

void XmlStream::finish() {
    check(xmlParseChunk(ctxt_, nullptr, 0, 1));
}

void XmlStream::check(int rc) {
    if (thrown_)
        std::rethrow_exception(thrown_);
    if (rc != 0 || !ctxt_->wellFormed || ctxt_->disableSAX != 0) {
        std::string message(trim(error_));
        if (message.empty())
            message = "XML格式错误";
        throw std::runtime_error(what_ + ": " + message);
    }
}

void XmlStream::on_start(void* self, const xmlChar* name, const xmlChar*, const xmlChar*, int,
                         const xmlChar**, int nb_attributes, int, const xmlChar** attributes) {
    auto* s = static_cast<XmlStream*>(self);
    if (s->thrown_)
        return;
    try {
        // Five pointers per attribute: local name, prefix, URI, value start and end.
        std::vector<XmlAttr> attrs;
        attrs.reserve(static_cast<std::size_t>(nb_attributes));
        for (int i = 0; i < nb_attributes; ++i) {
            const xmlChar* const* a = attributes + 5 * i;
            attrs.push_back(XmlAttr{view(a[0]), a[1] != nullptr,
                                    std::string_view(reinterpret_cast<const char*>(a[3]),
                                                     static_cast<std::size_t>(a[4] - a[3]))});
        }
        s->events_.start(view(name), attrs);
    } catch (...) {
        s->thrown_ = std::current_exception();
        xmlStopParser(s->ctxt_);
    }
}

void XmlStream::on_end(void* self, const xmlChar* name, const xmlChar*, const xmlChar*) {
    auto* s = static_cast<XmlStream*>(self);
    if (s->thrown_)
        return;
    try {
        s->events_.end(view(name));
    } catch (...) {
        s->thrown_ = std::current_exception();
        xmlStopParser(s->ctxt_);
    }
}

void XmlStream::on_text(void* self, const xmlChar* text, int len) {
    auto* s = static_cast<XmlStream*>(self);
    if (s->thrown_)
        return;
    try {
        s->events_.text(
            std::string_view(reinterpret_cast<const char*>(text), static_cast<std::size_t>(len)));
    } catch (...) {
        s->thrown_ = std::current_exception();
        xmlStopParser(s->ctxt_);
    }
}

void XmlStream::on_error(void* self, xmlErrorPtr error) {
    auto* s = static_cast<XmlStream*>(self);
    if (error == nullptr || error->level < XML_ERR_ERROR || !s->error_.empty())
        return;
    s->error_ = error->message != nullptr ? error->message : "";
    s->error_ = std::string(trim(s->error_)) + "（第" + std::to_string(error->line) + "行）";
}

void parse_xml(std::string_view text, XmlEvents& events, std::string what) {
    XmlStream stream(events, std::move(what));
    stream.feed(text);
    stream.finish();
}

}  // namespace kestrova
