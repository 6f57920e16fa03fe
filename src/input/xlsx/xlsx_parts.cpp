/*
 * Streams XML parts of the package through small event handlers and turns them into relationship
 * lists, workbook info and shared strings. Each reader builds a handler and passes it to
 * parse_part, which feeds it bytes as they are unpacked, so no reader holds a part's whole XML.
 * Relationships and workbook info are gathered in the handler and moved out after a complete
 * parse, while shared strings go straight into the caller's object. The path helpers link the
 * steps: rels_of names the part to read, and dir_of gives the folder against which resolve_target
 * reads its targets.
 */
#include "input/xlsx/xlsx_parts.hpp"

#include <algorithm>
#include <charconv>

#include "input/sheet/cell_text_limit.hpp"

namespace kestrova {

namespace {

struct RelsHandler : XmlEvents {
    explicit RelsHandler(bool with_external, const std::vector<std::string>* ids = nullptr)
        : with_external(with_external), ids(ids) {}

    bool with_external;
    const std::vector<std::string>* ids;  // sorted; only these are kept when given
    std::vector<Relationship> rels;

    void start(std::string_view name, std::span<const XmlAttr> attrs) override {
        if (name != "Relationship")
            return;
        Relationship r;
        for (const XmlAttr& a : attrs) {
            if (a.name == "Id")
                r.id = a.value;
            else if (a.name == "Type")
                r.type = a.value;
            else if (a.name == "Target")
                r.target = a.value;
            else if (a.name == "TargetMode")
                r.external = a.value == "External";
        }
        // Dropping unwanted entries here, not after the parse, keeps memory in proportion to the
        // ids asked for. The search needs `ids` sorted, which relationship_parts sees to.
        if (ids != nullptr && !std::binary_search(ids->begin(), ids->end(), r.id))
            return;
        if (!r.external || with_external)
            rels.push_back(std::move(r));
    }
};

struct WorkbookHandler : XmlEvents {
    WorkbookInfo info;

    void start(std::string_view name, std::span<const XmlAttr> attrs) override {
        if (name == "sheet") {
            std::string id;
            for (const XmlAttr& a : attrs) {
                if (a.name == "id" && a.prefixed)
                    id = a.value;
            }
            // A sheet without a relationship id still adds an empty entry, so positions keep
            // matching the tab order that activeTab indexes.
            info.sheet_ids.push_back(std::move(id));
        } else if (name == "workbookView" && !info.active_tab) {
            std::string_view tab;
            for (const XmlAttr& a : attrs) {
                if (a.name == "activeTab" && !a.prefixed)
                    tab = a.value;
            }
            // Only the first workbookView counts. A missing or unreadable activeTab gives 0; a
            // negative or too large one passes through, and read_xlsx checks the range.
            long v = 0;
            const auto r = std::from_chars(tab.data(), tab.data() + tab.size(), v);
            info.active_tab = (r.ec == std::errc() && !tab.empty()) ? v : 0;
        }
    }
};

struct SharedStringsHandler : XmlEvents {
    explicit SharedStringsHandler(SharedStrings& out) : strings(out) {}

    SharedStrings& strings;
    bool in_si = false;
    RichText rich;
    CellTextLimit limit;

    void start(std::string_view name, std::span<const XmlAttr> attrs) override {
        if (named(name, "si")) {
            in_si = true;
            // The limit covers one whole item, so the runs of a rich text count together.
            limit.reset();
        } else if (in_si) {
            rich.start(name);
        } else if (named(name, "sst")) {
            for (const XmlAttr& a : attrs) {
                if (named(a.name, "uniqueCount")) {
                    std::size_t n = 0;
                    std::from_chars(a.value.data(), a.value.data() + a.value.size(), n);
                    // The count is only the file's claim, so the request is capped: 5,000,000 asks
                    // for 1,048,576. An unreadable count leaves n at 0.
                    strings.reserve(std::min<std::size_t>(n, 1 << 20));
                }
            }
        }
    }
    void end(std::string_view name) override {
        if (named(name, "si")) {
            in_si = false;
            // Items without text are committed too, since cells refer to strings by position.
            strings.commit();
        } else if (in_si) {
            rich.end(name);
        }
    }
    void text(std::string_view s) override {
        if (!in_si || !rich.in_t)
            return;
        // A string longer than a cell holds is kept empty: the cells that show it hold no value.
        if (limit.take(s))
            strings.append(s);
        else
            strings.discard();
    }
};

}  // namespace

// `base_dir` must end in '/' or be empty, as dir_of returns it. With "xl/worksheets/" and
// "../drawings/drawing1.xml", the ".." removes "worksheets", giving "xl/drawings/drawing1.xml".
std::string resolve_target(std::string_view base_dir, std::string_view target) {
    std::string joined;
    if (!target.empty() && target.front() == '/')
        joined = std::string(target.substr(1));
    else
        joined = std::string(base_dir) + std::string(target);
    // These views point into `joined`, which must stay unchanged until `out` is built.
    std::vector<std::string_view> parts;
    std::string_view rest = joined;
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            // A ".." at the root is ignored, so the result never climbs above the package.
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
    // The strict size test guarantees a character before `last` to compare with '/'.
    return type.size() > last.size() && type.ends_with(last) &&
           type[type.size() - last.size() - 1] == '/';
}

bool parse_part(const ZipPackage& pkg, std::string_view part, XmlEvents& events) {
    XmlStream xml(events, "工作簿内容损坏");
    if (!pkg.read(part, [&](std::string_view piece) { xml.feed(piece); }))
        return false;
    // Runs only once the last piece has been fed.
    xml.finish();
    return true;
}

// `part` is the relationships part itself, as rels_of names it; `out` is replaced only on success.
bool read_relationships(const ZipPackage& pkg, std::string_view part,
                        std::vector<Relationship>& out, bool external) {
    RelsHandler h(external);
    if (!parse_part(pkg, part, h))
        return false;
    out = std::move(h.rels);
    return true;
}

std::unordered_map<std::string, std::string> relationship_parts(const ZipPackage& pkg,
                                                                std::string_view part,
                                                                std::vector<std::string> ids) {
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    std::unordered_map<std::string, std::string> parts;
    if (ids.empty())
        return parts;
    RelsHandler h(false, &ids);
    // The result is ignored: without a relationships part the map stays empty.
    parse_part(pkg, rels_of(part), h);
    const std::vector<Relationship>& rels = h.rels;
    // emplace keeps the first target when an id repeats.
    for (const Relationship& r : rels)
        parts.emplace(r.id, resolve_target(dir_of(part), r.target));
    return parts;
}

bool read_workbook(const ZipPackage& pkg, std::string_view part, WorkbookInfo& out) {
    WorkbookHandler h;
    if (!parse_part(pkg, part, h))
        return false;
    out = std::move(h.info);
    return true;
}

bool read_shared_strings(const ZipPackage& pkg, std::string_view part, SharedStrings& out) {
    SharedStringsHandler h(out);
    return parse_part(pkg, part, h);
}

}  // namespace kestrova
