/*
 * Streams through a drawing part and works out which cell each anchored picture belongs to and
 * which image part it shows. The handler gathers an anchor's corners, size and picture ids as its
 * elements go by, then places them together when the anchor closes. The caller's quota decides
 * which pictures are kept, and its state carries over from one call to the next. Relationship ids
 * become package parts only after the parse, in a single lookup.
 */
#include "input/xlsx/xlsx_drawing.hpp"

#include <algorithm>
#include <charconv>

#include "input/sheet/picture_placement.hpp"
#include "input/xlsx/xlsx_parts.hpp"
#include "input/xml/xml_stream.hpp"

namespace kestrova {

namespace {

// A corner of an anchor: a cell counted from 0 and an offset into it in EMU. The values stay as
// read, even negative or past the sheet, until place() clamps the cell.
struct Marker {
    std::int64_t col = 0;
    std::int64_t col_off = 0;
    std::int64_t row = 0;
    std::int64_t row_off = 0;
};

// A coordinate or offset; kept far from the ends of the type, so that sums of a few of them
// cannot overflow whatever a damaged file says.
std::int64_t number(std::string_view s) {
    constexpr std::int64_t kFar = std::int64_t{1} << 50;
    std::int64_t v = 0;
    // Leading digits count even when other characters follow, so "12x" gives 12. Text that starts
    // with no number, or one too large for the type, gives 0.
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return r.ec == std::errc() ? std::clamp(v, -kFar, kFar) : 0;
}

// Brings a position into 0 to limit - 1: with a limit of 100, -3 becomes 0 and 100 becomes 99. The
// limit must be at least 1, since the unsigned subtraction would wrap at 0.
std::uint32_t index(std::int64_t v, std::uint32_t limit) {
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, limit - 1));
}

// A relationship id is a few characters; a longer one leads nowhere and is not held.
constexpr std::size_t kMaxId = 255;

class DrawingHandler : public XmlEvents {
  public:
    DrawingHandler(const SheetGeometry& geometry, PictureQuota& quota)
        : geometry_(geometry), quota_(quota) {}

    // Per picture, its cell and its image's relationship id (empty for none).
    struct Found {
        std::uint32_t row;
        std::uint32_t col;
        std::string embed;
    };
    std::vector<Found> found;

    void start(std::string_view n, std::span<const XmlAttr> attrs) override {
        ++depth_;
        // Children are recognised by their distance from the anchor's depth: with the anchor at
        // depth 2, its from is at 3 and that marker's col at 4.
        if (anchor_depth_ == 0) {
            if (named(n, "twoCellAnchor") || named(n, "oneCellAnchor")) {
                anchor_depth_ = depth_;
                two_cell_ = named(n, "twoCellAnchor");
                from_ = to_ = Marker{};
                cx_ = cy_ = 0;
                embeds_.clear();
                more_ = 0;
            }
            return;
        }
        if (depth_ == anchor_depth_ + 1) {
            marker_ = named(n, "from") ? &from_ : named(n, "to") ? &to_ : nullptr;
            // Only an ext directly under the anchor sets its size; one deeper, inside a picture's
            // own properties, is passed over.
            if (named(n, "ext")) {
                for (const XmlAttr& a : attrs) {
                    if (named(a.name, "cx"))
                        cx_ = number(a.value);
                    else if (named(a.name, "cy"))
                        cy_ = number(a.value);
                }
            }
        } else if (marker_ != nullptr && depth_ == anchor_depth_ + 2) {
            field_ = named(n, "col")      ? &marker_->col
                     : named(n, "colOff") ? &marker_->col_off
                     : named(n, "row")    ? &marker_->row
                     : named(n, "rowOff") ? &marker_->row_off
                                          : nullptr;
            text_.clear();
        }
        if (named(n, "pic")) {
            // A group may hold any number of pictures, all on the anchor's cell: no more than
            // that cell can keep are held, the others only counted.
            in_pic_ = embeds_.size() < PictureQuota::kPerCell;
            // Must be false for a surplus picture, or its blip could fill the empty id of the last
            // one held.
            if (in_pic_)
                embeds_.emplace_back();
            else
                ++more_;
        } else if (in_pic_ && named(n, "blip") && embeds_.back().empty()) {
            for (const XmlAttr& a : attrs) {
                if (a.prefixed && named(a.name, "embed") && a.value.size() <= kMaxId)
                    embeds_.back() = a.value;
            }
        }
    }

    void text(std::string_view s) override {
        if (field_ != nullptr && text_.size() < 32)
            text_.append(s);
    }

    void end(std::string_view n) override {
        // The depth test makes the field wait for its own end tag, so an element nested in it
        // cannot close it early.
        if (field_ != nullptr && depth_ == anchor_depth_ + 2) {
            *field_ = number(text_);
            field_ = nullptr;
        }
        if (named(n, "pic"))
            in_pic_ = false;
        if (depth_ == anchor_depth_ + 1)
            marker_ = nullptr;
        if (depth_ == anchor_depth_) {
            anchor_depth_ = 0;
            place();
        }
        --depth_;
    }

  private:
    void place() {
        if (embeds_.empty())
            return;
        const auto& g = geometry_;
        // With default widths, column 2 and an offset of 9525 give 2 * 609600 + 9525 = 1228725; a
        // one-cell anchor with cx 609600 then ends at 1838325.
        const std::int64_t x0 =
            g.column_left(index(from_.col, SheetGeometry::kColumns)) + from_.col_off;
        const std::int64_t y0 = g.row_top(index(from_.row, SheetGeometry::kRows)) + from_.row_off;
        const std::int64_t x1 =
            two_cell_ ? g.column_left(index(to_.col, SheetGeometry::kColumns)) + to_.col_off
                      : x0 + cx_;
        const std::int64_t y1 =
            two_cell_ ? g.row_top(index(to_.row, SheetGeometry::kRows)) + to_.row_off : y0 + cy_;
        const PictureCell cell = place_picture(g, x0, y0, x1, y1);
        for (std::string& embed : embeds_) {
            if (quota_.take(cell.row, cell.col))
                found.push_back(Found{cell.row, cell.col, std::move(embed)});
        }
        // Surplus pictures still draw on the quota, though nothing is stored for them.
        for (; more_ > 0; --more_)
            quota_.take(cell.row, cell.col);
        embeds_.clear();
    }

    const SheetGeometry& geometry_;
    PictureQuota& quota_;
    int depth_ = 0;
    int anchor_depth_ = 0;  // 0: not in an anchor
    bool two_cell_ = false;
    Marker from_;
    Marker to_;
    std::int64_t cx_ = 0;
    std::int64_t cy_ = 0;
    Marker* marker_ = nullptr;
    std::int64_t* field_ = nullptr;
    std::string text_;
    bool in_pic_ = false;
    std::vector<std::string> embeds_;  // of the current anchor's pictures
    std::size_t more_ = 0;             // its pictures past those
};

}  // namespace

std::vector<DrawingPicture> read_drawing_pictures(const ZipPackage& pkg, std::string_view part,
                                                  const SheetGeometry& geometry,
                                                  PictureQuota& quota) {
    DrawingHandler h(geometry, quota);
    if (!parse_part(pkg, part, h))
        return {};
    std::vector<std::string> ids;
    ids.reserve(h.found.size());
    // Copied, not moved: the loop below looks each id up again.
    for (const auto& f : h.found)
        ids.push_back(f.embed);
    const auto targets = relationship_parts(pkg, part, std::move(ids));
    std::vector<DrawingPicture> pictures;
    pictures.reserve(h.found.size());
    // A picture whose id has no target keeps its place in the result with an empty part, so its
    // cell is still reported.
    for (auto& f : h.found) {
        const auto target = targets.find(f.embed);
        pictures.push_back(
            DrawingPicture{f.row, f.col, target == targets.end() ? std::string() : target->second});
    }
    return pictures;
}

}  // namespace kestrova
