#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "input/sheet/cell_text_limit.hpp"
#include "input/sheet/picture_quota.hpp"
#include "input/sheet/sheet_cells.hpp"
#include "input/sheet/sheet_geometry.hpp"
#include "input/table.hpp"
#include "input/xlsx/xlsx_parts.hpp"
#include "input/xml/xml_stream.hpp"

namespace kestrova {

// The text of a number cell as stored in the sheet, in the form number_text(double) gives;
// anything that is not a number stays as it is. `buf` holds the text when it differs from the
// stored form.
std::string_view number_text(std::string_view v, char (&buf)[64]);

// Reads a worksheet's cells (see SheetCells for the rows kept).
//
// Text forms of non-text cells: numbers as number_text(double) gives them ("12345", "0.1",
// "1.234567890123457e+19"); dates as the stored serial number (a date is a number with a
// date style); truth values "TRUE"/"FALSE"; errors as stored ("#N/A"); ISO date cells (t="d")
// as stored. Formula cells give their stored result. Escaped characters ("_x000D_") are
// decoded in every text: shared, inline and the stored text results of formulas.
class SheetReader : public XmlEvents {
  public:
    // The cell's t attribute: absent or "n" a number, "s" a shared string, "b" a truth value,
    // "inlineStr" text in the cell; the others ("str", "e", "d") are kept as stored.
    enum class CellType { Number, Shared, Bool, Inline, Stored };

    // `shared` must outlive the reader.
    explicit SheetReader(const SharedStrings& shared) : shared_(shared), cells_(shared) {}

    // What a cell of the sheet leads to besides its value, as the sheet names it; read as the
    // cells pass, and looked up in the other parts only when the table needs it.
    struct CellRef {
        std::uint32_t row;  // the sheet's row number
        std::uint32_t col;  // from 0
        std::string ref;
    };
    // Of the cells of the kept columns: the addresses of their HYPERLINK and IMAGE formulas of a
    // literal address (see formula_link).
    const std::vector<CellRef>& formula_links() const { return formula_links_; }
    // The sheet's hyperlinks on the kept columns, by the relationship id of their target; one
    // over a range of cells is its first cell's.
    const std::vector<CellRef>& hyperlinks() const { return hyperlinks_; }
    // The sheet's row heights and column widths, and the relationship id of its drawing
    // (empty for none).
    const SheetGeometry& geometry() const { return geometry_; }
    const std::string& drawing_id() const { return drawing_id_; }
    // The cells of the kept columns whose DISPIMG formula shows a cell picture, with its id.
    const std::vector<CellRef>& cell_pictures() const { return cell_pictures_; }
    // The cells of the kept columns bound to a rich value, with their value metadata index
    // (`vm`) as the id.
    const std::vector<CellRef>& rich_pictures() const { return rich_pictures_; }
    // Which pictures are kept: the rows that hold kept values are noted in it as the sheet is
    // read.
    PictureQuota& picture_quota() { return quota_; }

    // Reads the sheet part `part` of `pkg`; false when there is no such part.
    bool read(const ZipPackage& pkg, std::string_view part);

    const SheetCells& cells() const { return cells_; }

    void start(std::string_view name, std::span<const XmlAttr> attrs) override;
    void end(std::string_view name) override;
    void text(std::string_view s) override;

  private:
    void start_cell(std::string_view ref, CellType type);
    void end_cell();
    void add_text(std::string_view text);
    // The current cell holds a value: its row may hold pictures.
    void note_value();
    void add_hyperlink(std::span<const XmlAttr> attrs);
    void add_geometry(std::string_view name, std::span<const XmlAttr> attrs);

    const SharedStrings& shared_;
    SheetCells cells_;

    bool in_data_ = false;
    bool in_cell_ = false;
    bool in_v_ = false;
    bool in_is_ = false;
    bool in_f_ = false;
    bool has_v_ = false;
    bool has_is_ = false;
    std::uint32_t row_ = 0;
    std::uint32_t col_ = 0;
    CellType type_ = CellType::Number;
    std::string v_;
    std::string is_;
    std::string f_;  // the cell's formula
    // Each text is dropped once longer than a cell holds (see CellTextLimit).
    CellTextLimit v_limit_;
    CellTextLimit is_limit_;
    CellTextLimit f_limit_;
    RichText rich_;
    std::vector<CellRef> formula_links_;
    std::vector<CellRef> hyperlinks_;
    SheetGeometry geometry_;
    std::string drawing_id_;
    std::vector<CellRef> cell_pictures_;
    std::vector<CellRef> rich_pictures_;
    PictureQuota quota_{kDetectColumns};
};

}  // namespace kestrova
