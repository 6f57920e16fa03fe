#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "input/xls/hyperlink_record.hpp"
#include "input/xls/sheet_layout.hpp"

namespace kestrova {

// The reference of the workbook picture with blip index `blip` (from 1), as an item's URL
// ("pictures/3"), and back: the blip index of a reference, 0 when `ref` is not one.
std::string xls_picture_ref(std::uint32_t blip);
std::uint32_t xls_picture_blip(std::string_view ref);

// The links and the floating pictures of a sheet, gathered as its records pass and handed on
// when they are wanted: the links come after the cells, and a picture's cell is known only from
// the rows' heights and the columns' widths. What is gathered is the sheet's own (its drawing
// records copied, a few hundred bytes a picture), so the workbook stream may go before.
class SheetExtras {
  public:
    // Receives a cell's link or picture: row from 1, column from 0, and the http(s) address or
    // the picture's reference.
    using Take = std::function<void(std::uint32_t row, std::uint32_t col, std::string_view)>;

    // A record of the sheet itself (not of a chart embedded in it), in stream order.
    void record(std::uint16_t id, std::string_view body);
    // The last row that holds a value (from 1): a link on a range reaches no further.
    void set_last_row(std::uint32_t row) { last_row_ = row; }

    // Hands on the links of the cells (a link on a range reaches the kept columns of each of its
    // rows) and then each picture on the cell holding the largest part of it.
    void hand_on(const Take& link, const Take& picture) const;

  private:
    SheetLayout layout_;
    std::string drawing_;
    bool in_drawing_ = false;  // the last record was a drawing record
    std::vector<XlsLink> links_;
    std::uint32_t last_row_ = 0;
};

}  // namespace kestrova
