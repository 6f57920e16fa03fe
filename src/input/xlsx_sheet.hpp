#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <orcus/sax_parser.hpp>

#include "input/table.hpp"
#include "input/xlsx_parts.hpp"
#include "input/xml_text.hpp"

namespace kestrova {

// The text of a number cell as stored in the sheet: its shortest round-trip form, integral
// values without a fraction; anything that is not a number stays as it is. `buf` holds the
// text when it differs from the stored form.
std::string_view number_text(std::string_view v, char (&buf)[64]);

// Reads a worksheet's cells compactly: a shared string is kept as its index, other values in
// one block of text, so that reading a sheet makes no allocation per cell. Rows without any
// value are left out.
//
// Text forms of non-text cells: numbers in their shortest round-trip form, integral ones
// without a fraction ("12345"); dates as the stored serial number (a date is a number with a
// date style); truth values "TRUE"/"FALSE"; errors as stored ("#N/A"); ISO date cells (t="d")
// as stored. Formula cells give their stored result.
//
// Only the first row keeps cells beyond the first kDetectColumns columns: column detection and
// extraction never look further in the other rows, and a stray value far to the right must
// not multiply the table's size.
class SheetReader : public orcus::sax_handler {
  public:
    // `shared` must outlive the reader.
    explicit SheetReader(const SharedStrings& shared) : shared_(shared) {}

    void read(const XmlText& xml);

    // Hands the rows to `sink` in sheet order: the first row padded to the sheet's last used
    // column, the others to the columns that are ever looked at. The views stay valid while
    // the reader and the shared strings live; cells of one shared string share its key.
    void emit(RecordSink& sink) const;

    // SAX callbacks.
    void attribute(const orcus::sax::parser_attribute& a);
    void start_element(const orcus::sax::parser_element& e);
    void end_element(const orcus::sax::parser_element& e);
    void characters(std::string_view s, bool transient);

  private:
    struct Cell {
        static constexpr std::uint32_t kShared = 0xFFFFFFFF;
        std::uint32_t col;   // from 0
        std::uint32_t size;  // kShared: `at` is the index of a shared string; else in text_
        std::size_t at;
    };
    struct SheetRow {
        std::uint32_t num;  // the sheet's row number
        std::size_t first;  // its first entry in cells_
    };
    // The cell's t attribute: absent or "n" a number, "s" a shared string, "b" a truth value,
    // "inlineStr" text in the cell; the others ("str", "e", "d") are kept as stored.
    enum class CellType { Number, Shared, Bool, Inline, Stored };

    void start_cell();
    void end_cell();
    void add_text(std::string_view text);
    bool enter_cell();
    std::string_view value(const Cell& c) const;
    // A row as it is handed on: each cell's text, and the shared string's index where it is one.
    struct Fields {
        std::vector<std::string_view> text;
        std::vector<std::uint32_t> keys;
        void assign(std::size_t n) {
            text.assign(n, std::string_view());
            keys.assign(n, kNoKey);
        }
    };
    // Writes the values of entry `r` into `row` (already sized), later cells winning.
    void fill(std::size_t r, Fields& row) const;

    const SharedStrings& shared_;
    std::vector<SheetRow> rows_;
    std::vector<Cell> cells_;
    std::string text_;  // values other than shared strings
    bool in_order_ = true;
    std::uint32_t min_row_ = 0;
    std::uint32_t max_col_ = 0;

    std::string attr_r_;
    CellType attr_t_ = CellType::Number;
    bool in_data_ = false;
    bool in_cell_ = false;
    bool in_v_ = false;
    bool in_is_ = false;
    bool has_v_ = false;
    bool has_is_ = false;
    std::uint32_t row_ = 0;
    std::uint32_t col_ = 0;
    CellType type_ = CellType::Number;
    std::string v_;
    std::string is_;
    RichText rich_;
};

}  // namespace kestrova
