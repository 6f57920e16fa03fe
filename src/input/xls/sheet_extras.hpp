#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "input/sheet/sheet_cells.hpp"
#include "input/xls/hyperlink_record.hpp"
#include "input/xls/record_run.hpp"
#include "input/xls/sheet_layout.hpp"

namespace kestrova {

// The reference of the workbook picture with blip index `blip` (from 1), as an item's URL;
// 0 when `ref` is not such a reference.
std::string xls_picture_ref(std::uint32_t blip);
std::uint32_t xls_picture_blip(std::string_view ref);

// The links and the floating pictures of a sheet, gathered as its records pass and handed to
// its cells when it ends: the links come after the cells, and a picture's cell is known only
// from the rows' heights and the columns' widths.
class SheetExtras {
  public:
    // `stream` is the workbook stream that the records' bodies lie in.
    explicit SheetExtras(std::string_view stream) : stream_(stream) {}

    // A record of the sheet itself (not of a chart embedded in it), in stream order.
    void record(std::uint16_t id, std::string_view body);
    // The sheet has ended. Gives `cells` the links of its cells (a link on a range reaches the
    // kept columns of each of its rows up to `last_row`, the last one holding a value, counted
    // from 1) and each picture on the cell holding the largest part of it.
    void finish(SheetCells& cells, std::uint32_t last_row) const;

  private:
    std::string_view stream_;
    SheetLayout layout_;
    RecordRun drawing_;
    bool in_drawing_ = false;  // the last record was a drawing record
    std::vector<XlsLink> links_;
};

}  // namespace kestrova
