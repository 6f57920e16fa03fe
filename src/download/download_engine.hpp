#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/download_item.hpp"
#include "common/log_channel.hpp"
#include "common/run_names.hpp"
#include "common/unique_fd.hpp"
#include "download/http_session.hpp"
#include "download/item_journey.hpp"
#include "download/naming.hpp"
#include "download/outcome.hpp"
#include "download/run_settings.hpp"
#include "download/run_ui.hpp"

namespace kestrova {

class FetchService;

// The two paths of a run, trimmed.
struct RunPaths {
    std::string input_file;
    std::string output_dir;
};

// The run side of the application: the run state, the HTTP session and the worker's steps.
// Each front end owns one engine for its life, checks the paths, calls begin_run with its
// settings and then `download_task` (the window on a worker thread), and reads the results.
// The engine reports only through the log channel and the RunUi.
class DownloadEngine {
  public:
    DownloadEngine(LogChannel& log, RunUi& ui);

    // What a front end tells the user when check_paths refuses.
    static constexpr std::string_view kBadPaths = "请检查文件路径和输出目录";

    // The paths as the user typed them, trimmed; none when either is empty or the table does
    // not exist.
    static std::optional<RunPaths> check_paths(std::string_view input_file,
                                               std::string_view output_dir);

    // Clears the results for a new run with `settings` and marks it as running.
    void begin_run(RunSettings settings = {});

    // The user's "取消", from any thread: the run stops at the next piece of a body or before
    // the next item. Logs that it is cancelling.
    void cancel();

    // Run state, cleared by begin_run.
    std::atomic<bool> is_downloading{false};
    std::atomic<bool> cancel_flag{false};
    HttpSession session;

    // A whole run, on the worker thread. Never throws.
    void download_task(const std::string& input_file, const std::string& output_dir);

    // The run's results, complete once download_task has returned.
    const RunResults& results() const { return results_; }
    const RunSettings& settings() const { return settings_; }
    // While the run goes, from any thread: its items, its start, and its records as the items
    // finish (the rows not reached yet are "not_tried").
    int items_total() const { return total_.load(); }
    double start_time() const { return start_time_; }
    const OutcomeList& outcomes() const { return outcomes_; }

    // One item from a URL, named after `filename` in `output_dir` (numbered names); true when
    // the image was saved (and converted where needed). Its file joins downloaded_files.
    bool download_image(const std::string& url, const std::string& filename,
                        const std::string& output_dir);

    std::optional<std::string> create_zip(const std::string& folder);

    static std::string sanitize_filename(const std::string& name);
    static std::string get_unique_path(const std::string& path);

  private:
    // Creates the output folder, takes it for this run when asked (the lock, held until the
    // descriptor goes), and removes what killed runs left in it.
    UniqueFd prepare_output(const std::string& output_dir);
    // The results, from the records of a finished (or cancelled) run; `slots[k]` is the
    // record of item k.
    void settle_results(const ItemJourney& journey, const std::vector<std::size_t>& slots);
    // Every item through `journey`, one after the other or, with jobs, several at once.
    void run_items(ItemJourney& journey, std::size_t count);
    void run_items_side_by_side(ItemJourney& journey, std::size_t count);
    // Counts a finished item and shows the progress.
    void item_done(std::size_t index, OutcomeRecord record, std::size_t finished);
    // Item k's place among the run's records, which also hold the rows that gave no item.
    std::vector<std::size_t> slots_;

    LogChannel& log_;
    RunUi& ui_;
    RunNames names_;
    RunSettings settings_;
    RunResults results_;
    OutcomeList outcomes_;
    std::atomic<int> total_{0};
    double start_time_ = 0;
    // The requests of a run with jobs, for a cancel to stop them all at once.
    std::mutex fetch_mutex_;
    FetchService* fetch_ = nullptr;
};

}  // namespace kestrova
