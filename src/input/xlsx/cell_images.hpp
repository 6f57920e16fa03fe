#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "input/xlsx/zip_package.hpp"

namespace kestrova {

// The pictures of a workbook's cell-picture part, as one spreadsheet program keeps the pictures
// placed in cells (a cell shows one with a DISPIMG formula naming its id): each picture's id
// (the name of its non-visual properties) and the package part of its image, empty when the
// part's reference to it leads nowhere. Only the pictures of `ids` (the ids the kept cells name)
// are kept, however many the part lists. None when there is no such part.
std::unordered_map<std::string, std::string> read_cell_images(const ZipPackage& pkg,
                                                              std::string_view part,
                                                              std::vector<std::string> ids);

}  // namespace kestrova
