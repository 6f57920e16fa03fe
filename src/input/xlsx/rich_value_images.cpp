#include "input/xlsx/rich_value_images.hpp"

#include <charconv>
#include <optional>

#include "input/xlsx/wanted_indices.hpp"
#include "input/xlsx/xlsx_parts.hpp"
#include "input/xml/xml_stream.hpp"

namespace kestrova {

namespace {

constexpr std::size_t kNone = WantedIndices::kNone;

std::size_t index_of(std::string_view s) {
    std::size_t v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return r.ec == std::errc() && r.ptr == s.data() + s.size() ? v : kNone;
}

std::string_view attr(std::span<const XmlAttr> attrs, std::string_view name) {
    for (const XmlAttr& a : attrs) {
        if (a.name == name)
            return a.value;
    }
    return {};
}

// Each part of the chain is a list that a damaged or hostile file can make as long as it likes;
// every handler keeps only the entries at the indices the step before it wants, so that reading
// costs memory in proportion to the cells that hold pictures. A part is read again rather than
// held where the index it wants is only known from a later part.

// xl/metadata.xml, first look: per wanted value metadata record, its first (type, record).
struct ValuesHandler : XmlEvents {
    explicit ValuesHandler(const WantedIndices& wanted)
        : wanted(wanted), values(wanted.size(), {kNone, kNone}) {}

    const WantedIndices& wanted;
    std::vector<std::pair<std::size_t, std::size_t>> values;  // per slot: (t, v)
    bool in_values = false;
    std::size_t count = 0;     // the bk elements seen
    std::size_t slot = kNone;  // of the current bk

    void start(std::string_view n, std::span<const XmlAttr> a) override {
        if (named(n, "valueMetadata")) {
            in_values = true;
        } else if (named(n, "bk") && in_values) {
            slot = wanted.slot(count++);
        } else if (named(n, "rc") && in_values && slot != kNone && values[slot].first == kNone) {
            values[slot] = {index_of(attr(a, "t")), index_of(attr(a, "v"))};
        }
    }
    void end(std::string_view n) override {
        if (named(n, "valueMetadata"))
            in_values = false, slot = kNone;
    }
};

// xl/metadata.xml, second look: which wanted types are XLRICHVALUE, and the rich value of each
// wanted record of XLRICHVALUE's futureMetadata.
struct FuturesHandler : XmlEvents {
    FuturesHandler(const WantedIndices& types, const WantedIndices& records)
        : types(types),
          records(records),
          rich_type(types.size(), false),
          rich_values(records.size(), kNone) {}

    const WantedIndices& types;
    const WantedIndices& records;
    std::vector<bool> rich_type;           // per type slot
    std::vector<std::size_t> rich_values;  // per record slot: rvb i
    std::size_t type_count = 0;
    std::size_t record_count = 0;
    bool in_future = false;  // in XLRICHVALUE's futureMetadata
    std::size_t slot = kNone;

    void start(std::string_view n, std::span<const XmlAttr> a) override {
        if (named(n, "metadataType")) {
            // Types count from 1.
            if (const std::size_t s = types.slot(++type_count); s != kNone)
                rich_type[s] = attr(a, "name") == "XLRICHVALUE";
        } else if (named(n, "futureMetadata")) {
            in_future = attr(a, "name") == "XLRICHVALUE";
            slot = kNone;
        } else if (named(n, "bk") && in_future) {
            slot = records.slot(record_count++);
        } else if (named(n, "rvb") && in_future && slot != kNone && rich_values[slot] == kNone) {
            rich_values[slot] = index_of(attr(a, "i"));
        }
    }
    void end(std::string_view n) override {
        if (named(n, "futureMetadata"))
            in_future = false, slot = kNone;
    }
};

// rdrichvalue.xml: per wanted rich value, its structure; and once the structures' image keys are
// known, the value at that key's position (an index, so a few characters).
struct RichValuesHandler : XmlEvents {
    explicit RichValuesHandler(const WantedIndices& wanted)
        : wanted(wanted), structure(wanted.size(), kNone) {}

    const WantedIndices& wanted;
    std::vector<std::size_t> structure;  // per slot
    // Set for the second look: per slot, the position of the image key (kNone for none).
    std::vector<std::size_t> key;
    std::vector<std::string> image;  // per slot, the value at that position
    std::size_t count = 0;
    std::size_t slot = kNone;  // of the current rv
    std::size_t values = 0;    // the v elements seen in the current rv
    bool in_image = false;     // in the v that holds the image's index

    void start(std::string_view n, std::span<const XmlAttr> a) override {
        // A value nested in another (which no producer writes) starts a value of its own.
        in_image = false;
        if (named(n, "rv")) {
            slot = wanted.slot(count++);
            values = 0;
            if (slot != kNone && key.empty())
                structure[slot] = index_of(attr(a, "s"));
        } else if (named(n, "v") && slot != kNone) {
            in_image = !key.empty() && values == key[slot];
            ++values;
        }
    }
    void end(std::string_view n) override {
        if (named(n, "v"))
            in_image = false;
        else if (named(n, "rv"))
            slot = kNone;
    }
    void text(std::string_view s) override {
        if (in_image && image[slot].size() < 32)
            image[slot].append(s.substr(0, 32));
    }
};

// rdrichvaluestructure.xml: per wanted structure, the position of the image's key.
struct StructuresHandler : XmlEvents {
    explicit StructuresHandler(const WantedIndices& wanted)
        : wanted(wanted), image_key(wanted.size(), kNone) {}

    const WantedIndices& wanted;
    std::vector<std::size_t> image_key;  // per slot
    std::size_t count = 0;
    std::size_t slot = kNone;
    std::size_t keys = 0;

    void start(std::string_view n, std::span<const XmlAttr> a) override {
        if (named(n, "s")) {
            slot = wanted.slot(count++);
            keys = 0;
        } else if (named(n, "k") && slot != kNone) {
            if (attr(a, "n") == "_rvRel:LocalImageIdentifier" && image_key[slot] == kNone)
                image_key[slot] = keys;
            ++keys;
        }
    }
};

// richValueRel.xml: the relationship ids of the wanted positions.
struct RelListHandler : XmlEvents {
    explicit RelListHandler(const WantedIndices& wanted) : wanted(wanted), ids(wanted.size()) {}

    const WantedIndices& wanted;
    std::vector<std::string> ids;  // per slot
    std::size_t count = 0;

    void start(std::string_view n, std::span<const XmlAttr> a) override {
        if (!named(n, "rel"))
            return;
        const std::size_t slot = wanted.slot(count++);
        if (slot == kNone)
            return;
        for (const XmlAttr& x : a) {
            if (x.prefixed && named(x.name, "id"))
                ids[slot] = x.value;
        }
    }
};

// The slot of `index` in `wanted`, or kNone when the index itself is none.
std::size_t slot_of(const WantedIndices& wanted, std::size_t index) {
    return index == kNone ? kNone : wanted.slot(index);
}

}  // namespace

std::vector<std::optional<std::string>> read_rich_value_images(
    const ZipPackage& pkg, const std::vector<std::uint32_t>& vms) {
    const std::string meta_part = "xl/metadata.xml";
    const std::string rich_part = "xl/richData/rdrichvalue.xml";
    const std::string rel_part = "xl/richData/richValueRel.xml";

    WantedIndices value_records;
    for (const std::uint32_t vm : vms)
        value_records.add(vm == 0 ? kNone : std::size_t{vm} - 1);
    value_records.seal();
    ValuesHandler values(value_records);
    parse_part(pkg, meta_part, values);

    WantedIndices types;
    WantedIndices records;
    for (const auto& [t, v] : values.values) {
        types.add(t);
        records.add(v);
    }
    types.seal();
    records.seal();
    FuturesHandler futures(types, records);
    if (!types.empty())
        parse_part(pkg, meta_part, futures);

    WantedIndices rvs;
    for (const std::size_t rv : futures.rich_values)
        rvs.add(rv);
    rvs.seal();
    RichValuesHandler rich(rvs);
    if (!rvs.empty())
        parse_part(pkg, rich_part, rich);

    WantedIndices structures;
    for (const std::size_t s : rich.structure)
        structures.add(s);
    structures.seal();
    StructuresHandler keys(structures);
    if (!structures.empty())
        parse_part(pkg, "xl/richData/rdrichvaluestructure.xml", keys);

    // The second look at the rich values takes the value at each one's image key.
    rich.count = 0;
    rich.key.assign(rvs.size(), kNone);
    rich.image.assign(rvs.size(), std::string());
    bool any_key = false;
    for (std::size_t i = 0; i < rvs.size(); ++i) {
        const std::size_t s = slot_of(structures, rich.structure[i]);
        rich.key[i] = s == kNone ? kNone : keys.image_key[s];
        any_key = any_key || rich.key[i] != kNone;
    }
    if (any_key)
        parse_part(pkg, rich_part, rich);

    WantedIndices rels;
    for (const std::string& image : rich.image)
        rels.add(index_of(image));
    rels.seal();
    RelListHandler rel_list(rels);
    if (!rels.empty())
        parse_part(pkg, rel_part, rel_list);
    const auto targets = relationship_parts(pkg, rel_part, rel_list.ids);

    // Each step checks its index before use: a reference out of range leaves the part empty.
    // A value of another kind (a linked data type, say) is no picture.
    const auto image_of = [&](std::uint32_t vm) -> std::optional<std::string> {
        const std::size_t value = vm == 0 ? kNone : value_records.slot(std::size_t{vm} - 1);
        if (value == kNone)
            return std::string();
        const auto [type, record] = values.values[value];
        if (type == kNone || type == 0 || record == kNone)
            return std::string();
        const std::size_t t = types.slot(type);
        if (!futures.rich_type[t])
            return type > futures.type_count ? std::optional<std::string>(std::string())
                                             : std::nullopt;
        const std::size_t rv = futures.rich_values[records.slot(record)];
        const std::size_t r = slot_of(rvs, rv);
        if (r == kNone || rich.structure[r] == kNone)
            return std::string();
        const std::size_t s = structures.slot(rich.structure[r]);
        if (rich.structure[r] >= keys.count)
            return std::string();
        if (keys.image_key[s] == kNone)
            return std::nullopt;
        const std::size_t rel = slot_of(rels, index_of(rich.image[r]));
        if (rel == kNone || rel_list.ids[rel].empty())
            return std::string();
        const auto target = targets.find(rel_list.ids[rel]);
        return target == targets.end() ? std::string() : target->second;
    };
    std::vector<std::optional<std::string>> parts;
    parts.reserve(vms.size());
    for (const std::uint32_t vm : vms)
        parts.push_back(image_of(vm));
    return parts;
}

}  // namespace kestrova
