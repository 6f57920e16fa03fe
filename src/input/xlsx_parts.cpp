/*
 * Turns three small XML parts of a workbook into plain data: the relationships, the sheet ids with
 * the active tab, and the shared strings. Each parse function at the end runs the SAX parser over
 * a part's text with its own handler, then moves the collected result out. The path helpers turn a
 * relationship's target into the name of a package entry. A shared string is built by append() for
 * its pieces and closed by commit(), which has to run once per string, even an empty one, because
 * cells refer to strings by position.
 */
#include "input/xlsx_parts.hpp"

#include <orcus/sax_parser.hpp>

#include <algorithm>
#include <charconv>

#include "input/xstring_escapes.hpp"

namespace kestrova {

namespace {

// Attributes arrive before start_element() of their element; each handler keeps the ones it
// needs and forgets them when the element starts.

struct RelsHandler : orcus::sax_handler {
    std::vector<Relationship> rels;
    Relationship pending;
    bool external = false;

    void attribute(const orcus::sax::parser_attribute& a) {
        if (a.name == "Id")
            pending.id = a.value;
        else if (a.name == "Type")
            pending.type = a.value;
        else if (a.name == "Target")
            pending.target = a.value;
        else if (a.name == "TargetMode")
            external = a.value == "External";
    }
    void start_element(const orcus::sax::parser_element& e) {
        if (e.name == "Relationship" && !external)
            rels.push_back(pending);
        // Reset after other elements too, so that a Relationship without TargetMode counts as
        // internal whatever came before it.
        pending = {};
        external = false;
    }
};

struct WorkbookHandler : orcus::sax_handler {
    WorkbookInfo info;
    std::string id;
    std::string tab;

    void attribute(const orcus::sax::parser_attribute& a) {
        // Only an id with a namespace is the relationship id; a plain one is ignored.
        if (a.name == "id" && !a.ns.empty())
            id = a.value;
        else if (a.name == "activeTab" && a.ns.empty())
            tab = a.value;
    }
    void start_element(const orcus::sax::parser_element& e) {
        if (e.name == "sheet") {
            // A sheet without an id still enters, as an empty string, so positions keep matching
            // activeTab.
            info.sheet_ids.push_back(id);
        } else if (e.name == "workbookView" && !info.active_tab) {
            // The first workbookView decides; a missing or unreadable activeTab counts as 0. The
            // range is not checked here.
            long v = 0;
            const auto r = std::from_chars(tab.data(), tab.data() + tab.size(), v);
            info.active_tab = (r.ec == std::errc() && !tab.empty()) ? v : 0;
        }
        id.clear();
        tab.clear();
    }
};

struct SharedStringsHandler : orcus::sax_handler {
    explicit SharedStringsHandler(const char* part) : strings(part) {}

    SharedStrings strings;
    bool in_si = false;
    RichText rich;

    void attribute(const orcus::sax::parser_attribute& a) {
        if (named(a.name, "uniqueCount") && strings.size() == 0) {
            std::size_t n = 0;
            std::from_chars(a.value.data(), a.value.data() + a.value.size(), n);
            // The count is only a hint from the file, so the room set aside stops at 1048576
            // entries of 8 bytes, 8 MiB.
            strings.reserve(std::min<std::size_t>(n, 1 << 20));
        }
    }
    void start_element(const orcus::sax::parser_element& e) {
        if (named(e.name, "si"))
            in_si = true;
        else if (in_si)
            rich.start(e.name);
    }
    void end_element(const orcus::sax::parser_element& e) {
        if (named(e.name, "si")) {
            in_si = false;
            strings.commit();
        } else if (in_si) {
            rich.end(e.name);
        }
    }
    void characters(std::string_view s, bool transient) {
        if (in_si && rich.in_t)
            strings.append(s, transient);
    }
};

}  // namespace

// `base_dir` must be empty or end in '/', as dir_of() returns it: "xl/" with "../docProps/./a.xml"
// gives "docProps/a.xml". A ".." at the root is dropped.
std::string resolve_target(std::string_view base_dir, std::string_view target) {
    std::string joined;
    if (!target.empty() && target.front() == '/')
        joined = std::string(target.substr(1));
    else
        joined = std::string(base_dir) + std::string(target);
    std::vector<std::string_view> parts;
    std::string_view rest = joined;
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string out;
    for (std::string_view part : parts) {
        if (!out.empty())
            out += '/';
        out += part;
    }
    return out;
}

std::string_view dir_of(std::string_view part) {
    const std::size_t slash = part.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : part.substr(0, slash + 1);
}

// "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels", and "" gives "_rels/.rels".
std::string rels_of(std::string_view part) {
    return std::string(dir_of(part)) + "_rels/" + std::string(part.substr(dir_of(part).size())) +
           ".rels";
}

bool type_is(std::string_view type, std::string_view last) {
    // The strict size test guarantees a character before `last` for the slash check.
    return type.size() > last.size() && type.ends_with(last) &&
           type[type.size() - last.size() - 1] == '/';
}

void SharedStrings::append(std::string_view piece, bool transient) {
    // A first piece from the part's own text is only remembered; a second piece, or a transient
    // one, forces a copy. "A", a transient "&" and "B" end up as "A&B" in text_.
    if (state_ == State::Empty && !transient) {
        first_ = piece;
        state_ = State::Place;
        return;
    }
    if (state_ != State::Own) {
        start_ = text_.size();
        // first_ is empty here when the string began with a transient piece.
        text_.append(first_);
        state_ = State::Own;
    }
    text_.append(piece);
}

void SharedStrings::commit() {
    // Escaped characters are decoded in a copy: the part's text stays as it is.
    if (state_ == State::Place && first_.find("_x") != std::string_view::npos) {
        start_ = text_.size();
        text_.append(first_);
        state_ = State::Own;
    }
    if (state_ == State::Own)
        text_.resize(start_ + decode_xstring_escapes(text_.data() + start_, text_.size() - start_));
    if (state_ == State::Place)
        entries_.push_back(Entry{static_cast<std::uint32_t>(first_.data() - part_),
                                 static_cast<std::uint32_t>(first_.size())});
    else if (state_ == State::Own)
        entries_.push_back(Entry{static_cast<std::uint32_t>(start_),
                                 static_cast<std::uint32_t>(text_.size() - start_) | kOwn});
    else
        entries_.push_back(Entry{0, kOwn});
    state_ = State::Empty;
    first_ = {};
}

std::vector<Relationship> parse_relationships(const XmlText& xml) {
    RelsHandler h;
    parse_xml(xml, h);
    return std::move(h.rels);
}

WorkbookInfo parse_workbook(const XmlText& xml) {
    WorkbookHandler h;
    parse_xml(xml, h);
    return std::move(h.info);
}

SharedStrings parse_shared_strings(const XmlText& xml) {
    // Places are counted from xml.data(), so the handler needs the same buffer that is parsed.
    SharedStringsHandler h(xml.data());
    parse_xml(xml, h);
    return std::move(h.strings);
}

}  // namespace kestrova
