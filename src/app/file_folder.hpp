#pragma once

#include <string>
#include <string_view>

namespace kestrova {

// The folder that holds the file at `path`: the path without its last component and without
// the separators in front of it. "/" and "\" both separate. A root keeps its separator, also
// behind a drive or a network share: "C:/a.csv" gives "C:/", "\\srv\share\a.csv" gives
// "\\srv\share\", "/a.csv" gives "/". A bare file name gives "".
std::string file_folder(std::string_view path);

}  // namespace kestrova
