#include "input/xlsx/cell_images.hpp"

#include <vector>

#include "input/xlsx/xlsx_parts.hpp"
#include "input/xml/xml_stream.hpp"

namespace kestrova {

namespace {

struct CellImagesHandler : XmlEvents {
    // (id, relationship id of its image) per picture, in order.
    std::vector<std::pair<std::string, std::string>> found;
    bool in_image = false;

    void start(std::string_view n, std::span<const XmlAttr> attrs) override {
        if (named(n, "cellImage")) {
            in_image = true;
            found.emplace_back();
            return;
        }
        if (!in_image)
            return;
        for (const XmlAttr& a : attrs) {
            if (named(n, "cNvPr") && !a.prefixed && named(a.name, "name") &&
                found.back().first.empty())
                found.back().first = a.value;
            else if (named(n, "blip") && a.prefixed && named(a.name, "embed") &&
                     found.back().second.empty())
                found.back().second = a.value;
        }
    }
    void end(std::string_view n) override {
        if (named(n, "cellImage"))
            in_image = false;
    }
};

}  // namespace

std::unordered_map<std::string, std::string> read_cell_images(const ZipPackage& pkg,
                                                              std::string_view part) {
    CellImagesHandler h;
    if (!parse_part(pkg, part, h))
        return {};
    const auto targets = relationship_parts(pkg, part);
    std::unordered_map<std::string, std::string> images;
    for (const auto& [id, embed] : h.found) {
        const auto target = targets.find(embed);
        // The first picture of an id is the one shown.
        images.emplace(id, target == targets.end() ? std::string() : target->second);
    }
    return images;
}

}  // namespace kestrova
