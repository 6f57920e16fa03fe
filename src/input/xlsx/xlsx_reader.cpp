#include "input/xlsx/xlsx_reader.hpp"

#include <charconv>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/path_ext.hpp"
#include "common/text.hpp"
#include "input/columns/link_target.hpp"
#include "input/xlsx/cell_images.hpp"
#include "input/xlsx/rich_value_images.hpp"
#include "input/xlsx/xlsx_drawing.hpp"
#include "input/xlsx/xlsx_parts.hpp"
#include "input/xlsx/xlsx_sheet.hpp"
#include "input/xlsx/zip_package.hpp"

namespace kestrova {

namespace {

std::vector<Relationship> relationships(const ZipPackage& pkg, std::string_view part) {
    std::vector<Relationship> rels;
    read_relationships(pkg, rels_of(part), rels);
    return rels;
}

std::string find_workbook_part(const ZipPackage& pkg) {
    for (const Relationship& r : relationships(pkg, "")) {
        if (type_is(r.type, "officeDocument"))
            return resolve_target("", r.target);
    }
    return "xl/workbook.xml";
}

// Hands `sink` the sheet's links and pictures: the cells' link formulas, the hyperlinks to
// addresses outside the package, the pictures of the sheet's drawing, and the pictures placed
// in cells (by DISPIMG formulas or bound to rich values). Only the pictures the kept cells can
// use are read (see PictureQuota), so that the picture parts cost memory in proportion to the
// table, whatever they hold.
void read_links_and_pictures(const ZipPackage& pkg, const std::string& sheet_part,
                             const std::string& cell_images_part, SheetReader& sheet,
                             TableRows& sink) {
    PictureQuota& quota = sheet.picture_quota();
    for (const SheetReader::CellRef& l : sheet.formula_links())
        sink.link(l.row, l.col, l.ref);
    std::vector<Relationship> rels;
    if (!sheet.hyperlinks().empty() || !sheet.drawing_id().empty())
        read_relationships(pkg, rels_of(sheet_part), rels, true);
    if (!sheet.hyperlinks().empty()) {
        std::unordered_map<std::string_view, std::string_view> targets;
        for (const Relationship& r : rels) {
            if (r.external)
                targets.emplace(r.id, r.target);
        }
        for (const SheetReader::CellRef& h : sheet.hyperlinks()) {
            const auto target = targets.find(h.ref);
            if (target == targets.end())
                continue;
            if (const std::string link = link_target(target->second); !link.empty())
                sink.link(h.row, h.col, link);
        }
    }
    if (!sheet.drawing_id().empty()) {
        for (const Relationship& r : rels) {
            if (r.id != sheet.drawing_id() || r.external)
                continue;
            const std::string drawing = resolve_target(dir_of(sheet_part), r.target);
            for (const DrawingPicture& p :
                 read_drawing_pictures(pkg, drawing, sheet.geometry(), quota))
                sink.picture(p.row + 1, p.col, p.part);
        }
    }
    if (!sheet.cell_pictures().empty()) {
        std::vector<const SheetReader::CellRef*> taken;
        std::vector<std::string> ids;
        for (const SheetReader::CellRef& p : sheet.cell_pictures()) {
            if (quota.take(p.row - 1, p.col)) {
                taken.push_back(&p);
                ids.push_back(p.ref);
            }
        }
        const auto images = read_cell_images(pkg, cell_images_part, std::move(ids));
        for (const SheetReader::CellRef* p : taken) {
            const auto image = images.find(p->ref);
            sink.picture(p->row, p->col, image == images.end() ? std::string() : image->second);
        }
    }
    if (!sheet.rich_pictures().empty()) {
        std::vector<std::uint32_t> vms;
        for (const SheetReader::CellRef& p : sheet.rich_pictures()) {
            std::uint32_t vm = 0;
            std::from_chars(p.ref.data(), p.ref.data() + p.ref.size(), vm);
            vms.push_back(vm);
        }
        const auto parts = read_rich_value_images(pkg, vms);
        for (std::size_t i = 0; i < parts.size(); ++i) {
            const SheetReader::CellRef& p = sheet.rich_pictures()[i];
            if (parts[i] && quota.take(p.row - 1, p.col))
                sink.picture(p.row, p.col, *parts[i]);
        }
    }
    quota.each_ignored([&](std::uint32_t row, std::uint32_t col, std::uint32_t n) {
        sink.ignored_pictures(row + 1, col, n);
    });
}

}  // namespace

void read_xlsx(const std::string& path, TableRows& sink) {
    const ZipPackage pkg(path);

    const std::string wb_part = find_workbook_part(pkg);
    WorkbookInfo wb;
    if (!read_workbook(pkg, wb_part, wb))
        throw std::runtime_error("文件中没有工作簿内容（不是有效的xlsx文件）");
    if (wb.sheet_ids.empty())
        throw std::runtime_error("工作簿中没有工作表");

    // The active tab indexes the sheets in tab order; an out-of-range value (which Excel
    // repairs on opening) falls back to the first sheet.
    long tab = wb.active_tab.value_or(0);
    if (tab < 0 || static_cast<std::size_t>(tab) >= wb.sheet_ids.size())
        tab = 0;
    const std::string& sheet_id = wb.sheet_ids[static_cast<std::size_t>(tab)];

    std::string sheet_part;
    std::string strings_part;
    // Where pictures placed in cells are kept by the program that writes DISPIMG formulas.
    std::string cell_images_part = "xl/cellimages.xml";
    for (const Relationship& r : relationships(pkg, wb_part)) {
        if (r.id == sheet_id)
            sheet_part = resolve_target(dir_of(wb_part), r.target);
        if (type_is(r.type, "sharedStrings") && strings_part.empty())
            strings_part = resolve_target(dir_of(wb_part), r.target);
        if (starts_with_ascii_nocase(last_component(r.target), "cellimages.xml"))
            cell_images_part = resolve_target(dir_of(wb_part), r.target);
    }
    if (sheet_part.empty())
        throw std::runtime_error("找不到活动工作表的数据");

    SharedStrings sst;
    if (!strings_part.empty())
        read_shared_strings(pkg, strings_part, sst);

    SheetReader sheet(sst);
    if (!sheet.read(pkg, sheet_part))
        throw std::runtime_error("找不到活动工作表的数据: " + sheet_part);
    sheet.cells().emit(sink);
    // The links and pictures are looked up only while they can still give items: a sheet whose
    // cells hold addresses reads none of the parts that hold them.
    if (sink.wants_links())
        read_links_and_pictures(pkg, sheet_part, cell_images_part, sheet, sink);
    sink.end();
}

}  // namespace kestrova
