#include "input/workbook_pictures.hpp"

#include "input/xlsx/xlsx_pictures.hpp"

namespace kestrova {

std::unique_ptr<WorkbookPictures> WorkbookPictures::open(const std::string& path) {
    // Only a workbook package gives Picture items today; its reader names a file that is not
    // one in its own words.
    return std::make_unique<XlsxPictures>(path);
}

}  // namespace kestrova
