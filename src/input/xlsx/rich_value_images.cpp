#include "input/xlsx/rich_value_images.hpp"

#include <charconv>
#include <optional>

#include "input/xlsx/xlsx_parts.hpp"
#include "input/xml/xml_stream.hpp"

namespace kestrova {

namespace {

constexpr std::size_t kNone = SIZE_MAX;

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

// xl/metadata.xml: the types' names, the rich value of each XLRICHVALUE record, and per value
// metadata record its first (type, record).
struct MetadataHandler : XmlEvents {
    std::vector<std::string> types;
    std::vector<std::size_t> rich_values;  // of futureMetadata name="XLRICHVALUE", per bk
    std::vector<std::pair<std::size_t, std::size_t>> values;  // per valueMetadata bk: (t, v)
    int in_future = 0;                                        // 1 in XLRICHVALUE's futureMetadata
    bool in_values = false;

    void start(std::string_view n, std::span<const XmlAttr> a) override {
        if (named(n, "metadataType")) {
            types.emplace_back(attr(a, "name"));
        } else if (named(n, "futureMetadata")) {
            in_future = attr(a, "name") == "XLRICHVALUE" ? 1 : 2;
        } else if (named(n, "valueMetadata")) {
            in_values = true;
        } else if (named(n, "bk")) {
            if (in_future == 1)
                rich_values.push_back(kNone);
            else if (in_values)
                values.emplace_back(kNone, kNone);
        } else if (named(n, "rvb") && in_future == 1 && !rich_values.empty()) {
            rich_values.back() = index_of(attr(a, "i"));
        } else if (named(n, "rc") && in_values && !values.empty() && values.back().first == kNone) {
            values.back() = {index_of(attr(a, "t")), index_of(attr(a, "v"))};
        }
    }
    void end(std::string_view n) override {
        if (named(n, "futureMetadata"))
            in_future = 0;
        else if (named(n, "valueMetadata"))
            in_values = false;
    }
};

// rdrichvalue.xml: per rich value, its structure and its values.
struct RichValuesHandler : XmlEvents {
    struct Value {
        std::size_t structure;
        std::vector<std::string> values;
    };
    std::vector<Value> rvs;
    bool in_v = false;

    void start(std::string_view n, std::span<const XmlAttr> a) override {
        if (named(n, "rv"))
            rvs.push_back(Value{index_of(attr(a, "s")), {}});
        else if (named(n, "v") && !rvs.empty())
            in_v = true, rvs.back().values.emplace_back();
    }
    void end(std::string_view n) override {
        if (named(n, "v"))
            in_v = false;
    }
    void text(std::string_view s) override {
        if (in_v)
            rvs.back().values.back().append(s);
    }
};

// rdrichvaluestructure.xml: per structure, the position of the image's key.
struct StructuresHandler : XmlEvents {
    std::vector<std::size_t> image_key;
    std::size_t keys = 0;

    void start(std::string_view n, std::span<const XmlAttr> a) override {
        if (named(n, "s")) {
            image_key.push_back(kNone);
            keys = 0;
        } else if (named(n, "k") && !image_key.empty()) {
            if (attr(a, "n") == "_rvRel:LocalImageIdentifier" && image_key.back() == kNone)
                image_key.back() = keys;
            ++keys;
        }
    }
};

// richValueRel.xml: the relationship ids in order.
struct RelListHandler : XmlEvents {
    std::vector<std::string> ids;

    void start(std::string_view n, std::span<const XmlAttr> a) override {
        if (!named(n, "rel"))
            return;
        std::string_view id;
        for (const XmlAttr& x : a) {
            if (x.prefixed && named(x.name, "id"))
                id = x.value;
        }
        ids.emplace_back(id);
    }
};

}  // namespace

std::vector<std::optional<std::string>> read_rich_value_images(
    const ZipPackage& pkg, const std::vector<std::uint32_t>& vms) {
    MetadataHandler meta;
    RichValuesHandler rich;
    StructuresHandler structures;
    RelListHandler rel_list;
    const std::string rel_part = "xl/richData/richValueRel.xml";
    parse_part(pkg, "xl/metadata.xml", meta);
    parse_part(pkg, "xl/richData/rdrichvalue.xml", rich);
    parse_part(pkg, "xl/richData/rdrichvaluestructure.xml", structures);
    parse_part(pkg, rel_part, rel_list);
    const auto targets = relationship_parts(pkg, rel_part);

    // Each step checks its index before use: a reference out of range leaves the part empty.
    // A value of another kind (a linked data type, say) is no picture.
    const auto image_of = [&](std::uint32_t vm) -> std::optional<std::string> {
        if (vm == 0 || vm > meta.values.size())
            return std::string();
        const auto [type, record] = meta.values[vm - 1];
        if (type == 0 || type > meta.types.size())
            return std::string();
        if (meta.types[type - 1] != "XLRICHVALUE")
            return std::nullopt;
        if (record >= meta.rich_values.size())
            return std::string();
        const std::size_t rv = meta.rich_values[record];
        if (rv >= rich.rvs.size())
            return std::string();
        const RichValuesHandler::Value& value = rich.rvs[rv];
        if (value.structure >= structures.image_key.size())
            return std::string();
        const std::size_t key = structures.image_key[value.structure];
        if (key == kNone)
            return std::nullopt;
        if (key >= value.values.size())
            return std::string();
        const std::size_t rel = index_of(value.values[key]);
        if (rel >= rel_list.ids.size())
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
