#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "common/download_item.hpp"

namespace kestrova {

// Why no file the run writes at its end (the failed list, the report: `what`) can be written at
// `path`, in the program's words, with the path and the cause: it is a folder, its folder does
// not exist or cannot be written, or it is the workbook `table` itself. None when it can.
std::optional<std::string> failed_list_problem(const std::string& path, const std::string& table,
                                               const std::string& what = "失败列表");

// Replaces the file at `path` by the table of `items` in one step (WholeFile, mode 0600, flushed
// to disk), or removes it when no item is left for it. Pictures of the workbook itself are left
// out: the list holds addresses to fetch again. Returns how many were left out. Throws OsError.
//
// The table is one to run again: UTF-8 CSV with a byte-order mark, a header row and two
// columns, the SKU and then the URL as they stood in the table. The SKU comes first so that column
// detection finds the same two columns again whatever the SKUs look like (on equal scores it takes
// the leftmost column, and a URL never scores as a SKU).
std::size_t write_failed_list(const std::string& path, const std::vector<DownloadItem>& items);

}  // namespace kestrova
