#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/download_item.hpp"
#include "common/log_channel.hpp"
#include "common/whole_file.hpp"
#include "download/http_session.hpp"
#include "download/naming.hpp"
#include "download/run_ui.hpp"
#include "input/table_read.hpp"
#include "input/xlsx/zip_package.hpp"

namespace kestrova {

// The two paths of a run, trimmed.
struct RunPaths {
    std::string input_file;
    std::string output_dir;
};

// The run side of the application: the run state, the HTTP session and the worker's steps.
// Each front end owns one engine for its life, checks the paths, calls begin_run and then
// `download_task` (the window on a worker thread); the engine reports only through the log
// channel and the RunUi.
class DownloadEngine {
  public:
    DownloadEngine(LogChannel& log, RunUi& ui);

    // What a front end tells the user when check_paths refuses.
    static constexpr std::string_view kBadPaths = "请检查文件路径和输出目录";

    // The paths as the user typed them, trimmed; none when either is empty or the table does
    // not exist.
    static std::optional<RunPaths> check_paths(std::string_view input_file,
                                               std::string_view output_dir);

    // Clears the run state for a new run and marks it as running.
    void begin_run();

    // The user's "取消", from any thread: the run stops at the next piece of a body or before
    // the next item. Logs that it is cancelling.
    void cancel();

    // Run state, cleared by begin_run.
    std::atomic<bool> is_downloading{false};
    std::atomic<bool> cancel_flag{false};
    int success = 0;
    int failed = 0;
    // Read by the console's progress line while the run goes.
    std::atomic<int> total{0};
    double start_time = 0;
    std::vector<std::string> downloaded_files;
    // The items of the run that were not saved, in table order: the failed ones, then, after a
    // cancel, the ones never tried.
    std::vector<DownloadItem> unsaved_items;
    // The run's archive, when one was made.
    std::optional<std::string> archive;
    // What a run does with a file that already holds an item's name. The window numbers the
    // new file ("X_1.jpg"). The console front end may mirror the table instead: each item
    // then has one name, given by the table alone (mirror_names), and an existing file of
    // that name is kept as it is (skip) or brought up to date with a conditional request
    // (update; the archive is then "images.zip", replaced each run).
    enum class ExistingFiles { number, skip, update };
    ExistingFiles existing_files = ExistingFiles::number;
    // Set by the console front end: once the table has given items, the output folder must
    // take a file (one is made and removed) before the first request, or the run ends with
    // "输出目录无法创建或写入: {folder}: {cause}". The window keeps failing item by item.
    bool prove_output_writable = false;
    // The columns the user named instead of the detected ones.
    ColumnOverride columns;
    // With compression: the longest side an image keeps, in pixels; 0 for its own size.
    int max_side = 0;
    HttpSession session;

    // A whole run, on the worker thread. Never throws.
    void download_task(const std::string& input_file, const std::string& output_dir);

    // One item; true when the image was saved (and converted where needed).
    bool download_image(const std::string& url, const std::string& filename,
                        const std::string& output_dir);

    // One picture of the table's own workbook `pkg`, at package part `part`, saved as `name`
    // (cleaned SKU) in `output_dir` with the extension of its kind, or, when `mirrored` is
    // given, at that name as existing_files says (update: rewritten only when its bytes
    // differ). True when it was saved (and converted where needed).
    bool save_picture(const ZipPackage& pkg, const std::string& part, const std::string& name,
                      const std::string& output_dir, const MirroredName* mirrored);

    std::optional<std::string> create_zip(const std::string& folder);

    static std::string sanitize_filename(const std::string& name);
    static std::string get_unique_path(const std::string& path);

  private:
    // One item saved as `name` (cleaned SKU) from its candidate path (folder, name and URL
    // extension): at the next free name by the run's memory, or, when `mirrored` is given, at
    // that name as existing_files says.
    bool save_item(const std::string& url, const std::string& name, const std::string& candidate,
                   const std::string* mirrored);
    // A whole body under its temporary name for `save_path`, settled from `candidate`: moved
    // to its name (over the file there with `replace`; else, when another program took it, to
    // `next_name`), or converted to JPEG when the candidate's extension is not one kept as it
    // is; then compressed when asked, given `last_modified` when updating, and logged. False
    // when the conversion failed.
    bool keep_body(std::optional<WholeFile>& body, const std::string& save_path,
                   const std::string& candidate, bool mirrored, bool replace,
                   const std::function<std::string()>& next_name, std::int64_t last_modified);
    // Creates the output folder and removes what killed runs left in it.
    void prepare_output(const std::string& output_dir);
    // Another program took the name settled for an item while it was fetched.
    void log_taken(const std::string& wanted, const std::string& saved);

    LogChannel& log_;
    RunUi& ui_;
    RunNames names_;
};

}  // namespace kestrova
