#include "input/xlsx/cell_images.hpp"

#include <algorithm>
#include <vector>

#include "input/xlsx/xlsx_parts.hpp"
#include "input/xml/xml_stream.hpp"

namespace kestrova {

namespace {

// A relationship id is a few characters; a longer one leads nowhere and is not held.
constexpr std::size_t kMaxId = 255;

// Keeps the pictures of the wanted ids only (the part may list any number of others), and of
// each the first, which is the one shown.
struct CellImagesHandler : XmlEvents {
    explicit CellImagesHandler(const std::vector<std::string>& wanted)
        : wanted(wanted), done(wanted.size(), false) {}

    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    const std::vector<std::string>& wanted;  // sorted
    // (id, relationship id of its image) per wanted id, the first picture of each, in order.
    std::vector<std::pair<std::string, std::string>> found;
    std::vector<bool> done;  // per wanted id: found
    bool in_image = false;
    bool has_name = false;
    std::size_t slot = kNone;  // of the current picture's id among the wanted
    std::string embed;

    std::size_t slot_of(std::string_view name) const {
        const auto it = std::lower_bound(wanted.begin(), wanted.end(), name);
        return it != wanted.end() && *it == name ? static_cast<std::size_t>(it - wanted.begin())
                                                 : kNone;
    }

    void start(std::string_view n, std::span<const XmlAttr> attrs) override {
        if (named(n, "cellImage")) {
            in_image = true;
            has_name = false;
            slot = kNone;
            embed.clear();
            return;
        }
        if (!in_image)
            return;
        for (const XmlAttr& a : attrs) {
            if (named(n, "cNvPr") && !a.prefixed && named(a.name, "name") && !has_name) {
                has_name = true;
                slot = slot_of(a.value);
            } else if (named(n, "blip") && a.prefixed && named(a.name, "embed") && embed.empty() &&
                       a.value.size() <= kMaxId) {
                embed = a.value;
            }
        }
    }
    void end(std::string_view n) override {
        if (!named(n, "cellImage"))
            return;
        in_image = false;
        if (slot != kNone && !done[slot]) {
            done[slot] = true;
            found.emplace_back(wanted[slot], std::move(embed));
        }
    }
};

}  // namespace

std::unordered_map<std::string, std::string> read_cell_images(const ZipPackage& pkg,
                                                              std::string_view part,
                                                              std::vector<std::string> ids) {
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    CellImagesHandler h(ids);
    if (ids.empty() || !parse_part(pkg, part, h))
        return {};
    std::vector<std::string> embeds;
    embeds.reserve(h.found.size());
    for (const auto& f : h.found)
        embeds.push_back(f.second);
    const auto targets = relationship_parts(pkg, part, std::move(embeds));
    std::unordered_map<std::string, std::string> images;
    for (const auto& [id, embed] : h.found) {
        const auto target = targets.find(embed);
        images.emplace(id, target == targets.end() ? std::string() : target->second);
    }
    return images;
}

}  // namespace kestrova
