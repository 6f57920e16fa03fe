#include "input/xls/sheet_extras.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "input/columns/link_target.hpp"
#include "input/sheet/picture_placement.hpp"
#include "input/table.hpp"
#include "input/xls/biff_records.hpp"
#include "input/xls/office_art.hpp"
#include "input/xls/record_run.hpp"

namespace kestrova {

namespace {

constexpr std::uint16_t kMsoDrawing = 0x00EC;
constexpr std::uint16_t kHlink = 0x01B8;
constexpr std::string_view kRefPrefix = "pictures/";
// A link on a range reaches each of its cells; all ranges together reach at most as many cells
// as a sheet's kept columns hold, whatever a file says.
constexpr std::uint64_t kLinkedCells = std::uint64_t{65536} * kDetectColumns;

}  // namespace

std::string xls_picture_ref(std::uint32_t blip) {
    return std::string(kRefPrefix) + std::to_string(blip);
}

std::uint32_t xls_picture_blip(std::string_view ref) {
    if (!ref.starts_with(kRefPrefix))
        return 0;
    ref.remove_prefix(kRefPrefix.size());
    std::uint32_t blip = 0;
    const auto r = std::from_chars(ref.data(), ref.data() + ref.size(), blip);
    return r.ec == std::errc() && r.ptr == ref.data() + ref.size() ? blip : 0;
}

void SheetExtras::record(std::uint16_t id, std::string_view body) {
    // A drawing too long for one record goes on in CONTINUE records; other records' CONTINUE
    // records (a text box's text) are not drawing.
    const bool drawing = id == kMsoDrawing || (id == kBiffContinue && in_drawing_);
    in_drawing_ = drawing;
    if (drawing) {
        drawing_.append(body);
    } else if (id == kHlink) {
        if (auto link = read_hyperlink(body))
            links_.push_back(std::move(*link));
    } else {
        layout_.record(id, body);
    }
}

void SheetExtras::hand_on(const Take& link_to, const Take& picture) const {
    std::uint64_t budget = kLinkedCells;
    for (const XlsLink& link : links_) {
        const std::string url = link_target(link.url);
        if (url.empty())
            continue;
        const std::uint32_t rows_end =
            std::max(link.first_row, std::min(link.last_row, last_row_ - (last_row_ > 0)));
        const std::uint32_t cols_end = std::min<std::uint32_t>(link.last_col, kDetectColumns - 1);
        for (std::uint32_t r = link.first_row; r <= rows_end && budget > 0; ++r) {
            for (std::uint32_t c = link.first_col; c <= cols_end && budget > 0; ++c, --budget)
                link_to(r + 1, c, url);
        }
    }
    if (drawing_.empty())
        return;
    RecordRun run;
    run.add(0, drawing_.size());
    const StreamReader memory = [this](std::uint64_t at, char* out, std::size_t n) {
        std::memcpy(out, drawing_.data() + at, n);
    };
    for (const ArtPicture& p : sheet_pictures(run, memory)) {
        const SheetRect r = layout_.rect(p.anchor);
        const PictureCell cell = place_picture(layout_.geometry(), r.x0, r.y0, r.x1, r.y1);
        picture(cell.row + 1, cell.col, xls_picture_ref(p.blip));
    }
}

}  // namespace kestrova
