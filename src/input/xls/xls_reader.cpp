#include "input/xls/xls_reader.hpp"

#include <stdexcept>
#include <string_view>

#include "input/sheet/sheet_cells.hpp"
#include "input/xls/biff_reader.hpp"
#include "input/xls/compound_file.hpp"
#include "input/xls/held_stream.hpp"
#include "input/xls/sheet_extras.hpp"

namespace kestrova {

void read_xls(const std::string& path, TableRows& sink) {
    SharedStrings shared;
    SheetCells cells(shared);
    SheetExtras extras;
    {
        // Only the workbook stream is held, without its pictures, until its cells are read.
        const HeldStream held{WorkbookStream(path)};
        read_biff8(held, shared, cells, extras);
    }
    cells.emit(sink);  // the stream is gone before the rows take their memory
    // The links and pictures give items only where no cell holds an address.
    if (sink.wants_links())
        extras.hand_on([&](std::uint32_t row, std::uint32_t col,
                           std::string_view url) { sink.link(row, col, url); },
                       [&](std::uint32_t row, std::uint32_t col, std::string_view ref) {
                           sink.picture(row, col, ref);
                       });
    sink.end();
}

}  // namespace kestrova
