#pragma once

// The workbook's small parts: relationships, the workbook and the shared strings.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "input/xml_text.hpp"

namespace kestrova {

// Zip entry names are relative to the package root; relationship targets are relative to the
// folder of the part that holds them unless they start with '/'.
std::string resolve_target(std::string_view base_dir, std::string_view target);
std::string_view dir_of(std::string_view part);
// The relationships part of `part` ("" for the package's own).
std::string rels_of(std::string_view part);
// True when a relationship type URI ends in "/<last>".
bool type_is(std::string_view type, std::string_view last);

struct Relationship {
    std::string id;
    std::string type;
    std::string target;
};

// Text of <t> elements, skipping phonetic runs (<rPh>), which are not part of the value.
struct RichText {
    int in_t = 0;
    int in_rph = 0;

    void start(std::string_view name) {
        if (named(name, "t") && !in_rph)
            ++in_t;
        else if (named(name, "rPh"))
            ++in_rph;
    }
    void end(std::string_view name) {
        if (named(name, "t") && in_t)
            --in_t;
        else if (named(name, "rPh") && in_rph)
            --in_rph;
    }
};

// The shared strings: a sheet may hold hundreds of thousands. Most are one piece of text in
// the part as it stands and are kept as a place in it (the part's text must outlive them); the
// others (rich text runs, text with entities or escaped characters) are put together in a
// block of their own.
class SharedStrings {
  public:
    explicit SharedStrings(const char* part = nullptr) : part_(part) {}

    std::size_t size() const { return entries_.size(); }
    std::string_view operator[](std::size_t i) const {
        const Entry e = entries_[i];
        const std::size_t size = e.size & ~kOwn;
        return (e.size & kOwn) ? std::string_view(text_).substr(e.at, size)
                               : std::string_view(part_ + e.at, size);
    }
    void reserve(std::size_t strings, std::size_t text_bytes = 0) {
        entries_.reserve(strings);
        text_.reserve(text_bytes);
    }

    // A piece of the string being read; `transient` when it is not the part's own text.
    void append(std::string_view piece, bool transient);
    void commit();

  private:
    // Parts are below 2 GiB, so places and sizes fit in 31 bits.
    static constexpr std::uint32_t kOwn = 0x80000000u;  // in `size`: the text is in text_
    struct Entry {
        std::uint32_t at;
        std::uint32_t size;
    };
    enum class State { Empty, Place, Own };

    const char* part_;
    std::vector<Entry> entries_;
    std::string text_;
    State state_ = State::Empty;
    std::string_view first_;
    std::size_t start_ = 0;
};

struct WorkbookInfo {
    std::vector<std::string> sheet_ids;  // relationship ids in tab order, hidden sheets included
    std::optional<long> active_tab;
};

std::vector<Relationship> parse_relationships(const XmlText& xml);
WorkbookInfo parse_workbook(const XmlText& xml);
// The strings point into `xml`, which must outlive them.
SharedStrings parse_shared_strings(const XmlText& xml);

}  // namespace kestrova
