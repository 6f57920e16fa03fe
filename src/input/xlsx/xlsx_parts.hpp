#pragma once

// The workbook's small parts: relationships, the workbook and the shared strings.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "input/sheet/shared_strings.hpp"
#include "input/xlsx/zip_package.hpp"
#include "input/xml/xml_stream.hpp"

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
    bool external = false;  // the target is outside the package: an address, not a part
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

struct WorkbookInfo {
    std::vector<std::string> sheet_ids;  // relationship ids in tab order, hidden sheets included
    std::optional<long> active_tab;
};

// Each reads a part of `pkg`; false when it has no such part. Relationships to targets outside
// the package are left out unless `external` asks for them.
bool read_relationships(const ZipPackage& pkg, std::string_view part,
                        std::vector<Relationship>& out, bool external = false);
bool read_workbook(const ZipPackage& pkg, std::string_view part, WorkbookInfo& out);

// The parts that the relationships `ids` of `part` lead to inside the package, by relationship
// id; the others are not kept, however many the part holds.
std::unordered_map<std::string, std::string> relationship_parts(const ZipPackage& pkg,
                                                                std::string_view part,
                                                                std::vector<std::string> ids);
bool read_shared_strings(const ZipPackage& pkg, std::string_view part, SharedStrings& out);

// Streams a part of `pkg` into the XML parser; false when it has no such part. Throws
// std::runtime_error when the part is damaged.
bool parse_part(const ZipPackage& pkg, std::string_view part, XmlEvents& events);

}  // namespace kestrova
