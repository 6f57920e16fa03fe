#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/download_item.hpp"
#include "download/outcome.hpp"
#include "input/table_read.hpp"

namespace kestrova {

// What a run does with a file that already holds an item's name. The window numbers the new
// file ("X_1.jpg"). The console front end may mirror the table instead: each item then has one
// name, given by the table alone (mirror_names), and an existing file of that name is kept as
// it is (skip) or brought up to date (update; the archive is then "images.zip", replaced each
// run).
enum class ExistingFiles { number, skip, update };

// What a front end asks of a run, handed in once at its start. The defaults are the window's.
struct RunSettings {
    // Recompress every saved image. None: the front end is asked for each saved image, as the
    // window's check box may change while a run goes.
    std::optional<bool> compress = std::nullopt;
    ExistingFiles existing_files = ExistingFiles::number;
    // Once the table has given items, the output folder must take a file (one is made and
    // removed) before the first request, or the run ends with "输出目录无法创建或写入:
    // {folder}: {cause}". The window keeps failing item by item.
    bool prove_output_writable = false;
    // The run holds the output folder for itself (an exclusive lock on the folder), or ends
    // before the first request with "输出目录正被另一个任务使用: {folder}".
    bool lock_output_folder = false;
    // The columns the user named; none: detected.
    ColumnOverride columns = {};
    // 0: the window's run, one item after the other, each name settled when its item is saved.
    // 1 to 16 (the console): up to that many items on their way at once, their requests in
    // flight side by side and their images worked on beside the network; every name is settled
    // in table order before the first request, so that the names do not depend on the number.
    int jobs = 0;
    // Every saved file takes the server's Last-Modified as its time, whatever the rerun mode
    // (under an update it always does).
    bool server_times = false;
};

// What a run gives back, read once download_task has returned.
struct RunResults {
    int success = 0;
    int failed = 0;
    int total = 0;
    // One record per item and one per row that holds text but gave none (the header row
    // excepted), in table order.
    std::vector<OutcomeRecord> records;
    // The files this run saved, or under an update found unchanged, in table order: what the
    // archive holds.
    std::vector<std::string> downloaded_files;
    // The items of the run that were not saved, in table order: the failed ones, then, after
    // a cancel, the ones never tried. Under mirrored names an item carries the SKU that gives
    // it the same name again.
    std::vector<DownloadItem> unsaved_items;
    // The run's archive, when one was made.
    std::optional<std::string> archive;
    bool cancelled = false;

    // True when the run was meant to end with an archive: it was not cancelled and saved, or
    // found unchanged, at least one file.
    bool archive_due() const { return !cancelled && !downloaded_files.empty(); }
};

}  // namespace kestrova
