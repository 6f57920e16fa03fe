#include "input/workbook_pictures.hpp"

#include "input/table_kind.hpp"
#include "input/xls/xls_pictures.hpp"
#include "input/xlsx/xlsx_pictures.hpp"

namespace kestrova {

std::unique_ptr<WorkbookPictures> WorkbookPictures::open(const std::string& path) {
    // The content decides, as for the table read: a compound file is a binary workbook; anything
    // else is read as a workbook package, whose reader names a file that is not one in its own
    // words.
    if (table_kind(read_file_start(path, kSniffBytes)) == TableKind::Compound)
        return std::make_unique<XlsPictures>(path);
    return std::make_unique<XlsxPictures>(path);
}

}  // namespace kestrova
