#include "input/xls/xls_reader.hpp"

#include <memory>
#include <stdexcept>
#include <string_view>

#include "input/sheet/sheet_cells.hpp"
#include "input/xls/biff_reader.hpp"
#include "input/xls/compound_file.hpp"

namespace kestrova {

void read_xls(const std::string& path, TableRows& sink) {
    SharedStrings shared;
    SheetCells cells(shared);
    {
        // Only the workbook stream is held whole, and only until its cells are read.
        const WorkbookStream workbook(path);
        const auto size = static_cast<std::size_t>(workbook.size());
        const auto data = std::make_unique_for_overwrite<char[]>(size);
        workbook.read(0, data.get(), size);
        read_biff8(std::string_view(data.get(), size), shared, cells, sink.wants_links());
    }
    cells.emit(sink);  // the stream is gone before the rows take their memory
    sink.end();
}

}  // namespace kestrova
