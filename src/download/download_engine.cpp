#include "download/download_engine.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "common/file_ops.hpp"
#include "common/local_time.hpp"
#include "common/path_ext.hpp"
#include "common/pending_files.hpp"
#include "common/text.hpp"
#include "common/whole_file.hpp"
#include "download/fetch_service.hpp"
#include "download/naming.hpp"
#include "download/results_archive.hpp"
#include "download/work_pool.hpp"
#include "input/data_parser.hpp"

namespace kestrova {

namespace {

std::string error_text(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return ex.what();
    } catch (...) {
        return "未知错误";
    }
}

// The folder with every missing parent; an existing folder is fine.
void make_folder(const std::string& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (!ec)
        return;
    // Something that is not a folder already holds the name: say so, rather than the
    // library's "Not a directory".
    if (ec.value() == ENOTDIR && path_exists(folder) && !std::filesystem::is_directory(folder))
        throw OsError(EEXIST, folder);
    throw OsError(ec.value(), folder);
}

// An exclusive lock on the folder itself, held as long as the descriptor: two runs into one
// folder would take each other's names and sweep each other's files. The lock is on the
// folder's own descriptor, so that no file is added to the folder for it.
UniqueFd lock_folder(const std::string& folder) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        throw std::runtime_error("输出目录无法锁定: " + folder + ": " + OsError(errno, "").cause());
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        if (errno == EWOULDBLOCK)
            throw std::runtime_error("输出目录正被另一个任务使用: " + folder);
        throw std::runtime_error("输出目录无法锁定: " + folder + ": " + OsError(errno, "").cause());
    }
    return fd;
}

// The record of a row that gave no item, and what it lacks.
OutcomeRecord skipped_record(const SkippedRow& row, ItemSource source) {
    OutcomeRecord record;
    record.row = row.row;
    record.sku = row.sku;
    record.source = source;
    record.source_text = row.url;
    record.outcome = Outcome::skipped;
    record.cause = row.url.empty() ? "没有图片网址" : "不是 http(s) 网址";
    return record;
}

bool counts_as_saved(Outcome outcome) {
    return outcome == Outcome::saved || outcome == Outcome::unchanged ||
           outcome == Outcome::existing;
}

}  // namespace

DownloadEngine::DownloadEngine(LogChannel& log, RunUi& ui) : log_(log), ui_(ui) {}

std::optional<RunPaths> DownloadEngine::check_paths(std::string_view input_file,
                                                    std::string_view output_dir) {
    RunPaths paths{std::string(trim(input_file)), std::string(trim(output_dir))};
    // A NUL cannot be part of a file name; the system would see only the text before it.
    const bool named =
        !paths.input_file.empty() && paths.input_file.find('\0') == std::string::npos;
    if (!named || paths.output_dir.empty() || !path_exists(paths.input_file))
        return std::nullopt;
    return paths;
}

void DownloadEngine::begin_run(RunSettings settings) {
    is_downloading = true;
    cancel_flag = false;
    settings_ = std::move(settings);
    results_ = RunResults{};
    outcomes_.reset({});
    total_ = 0;
    PendingFiles::instance().forget_created();
    start_time_ = wall_clock_seconds();
}

void DownloadEngine::cancel() {
    cancel_flag = true;
    log_.log("正在取消下载...");
    // Requests in flight stop at their next piece; those not sent yet, or waiting for their
    // server, are not sent.
    const std::lock_guard lock(fetch_mutex_);
    if (fetch_)
        fetch_->wind_down();
}

void DownloadEngine::item_done(std::size_t index, OutcomeRecord record, std::size_t finished) {
    if (counts_as_saved(record.outcome))
        ++results_.success;
    else
        ++results_.failed;
    outcomes_.set(slots_[index], std::move(record));
    const double percent =
        static_cast<double>(finished) / static_cast<double>(results_.total) * 100.0;
    ui_.show_item_done(percent, "进度：" + std::to_string(results_.success) + "/" +
                                    std::to_string(results_.total) + " (" +
                                    format_percent(percent) + "%)");
}

void DownloadEngine::run_items(ItemJourney& journey, std::size_t count) {
    if (settings_.jobs > 0) {
        run_items_side_by_side(journey, count);
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (cancel_flag.load())
            break;
        item_done(i, journey.run(i), i + 1);
    }
}

// Each of `jobs` threads takes the next item in table order and takes it through its journey:
// its request goes to the one network thread, where it is in flight beside the others', and
// its image work to the image threads (with one job, on the item's own thread, as the window
// does it). The items finish in any order; their records keep their rows. After a cancel no
// item is taken any more, requests stop at once, and image work already in hand finishes.
void DownloadEngine::run_items_side_by_side(ItemJourney& journey, std::size_t count) {
    FetchService fetch(session, {.jobs = settings_.jobs});
    std::optional<WorkPool> images;
    if (settings_.jobs > 1)
        images.emplace(WorkPool::default_threads(), WorkPool::IMAGE_PIXEL_BUDGET);
    journey.share(&fetch, images ? &*images : nullptr);
    {
        const std::lock_guard lock(fetch_mutex_);
        fetch_ = &fetch;
    }
    if (cancel_flag.load())
        fetch.wind_down();
    std::mutex done_mutex;
    std::size_t finished = 0;
    std::atomic<std::size_t> next{0};
    std::exception_ptr failure;
    {
        std::vector<std::jthread> workers;
        const auto threads = std::min<std::size_t>(static_cast<std::size_t>(settings_.jobs), count);
        for (std::size_t t = 0; t < threads; ++t) {
            workers.emplace_back([&] {
                for (;;) {
                    if (cancel_flag.load())
                        return;
                    const std::size_t i = next++;
                    if (i >= count)
                        return;
                    try {
                        OutcomeRecord record = journey.run(i);
                        const std::lock_guard lock(done_mutex);
                        item_done(i, std::move(record), ++finished);
                    } catch (...) {
                        // What ends the run (a temporary file that cannot be removed): the
                        // others stop taking items.
                        const std::lock_guard lock(done_mutex);
                        if (!failure)
                            failure = std::current_exception();
                        cancel_flag = true;
                        fetch.cancel();
                        return;
                    }
                }
            });
        }
    }
    {
        const std::lock_guard lock(fetch_mutex_);
        fetch_ = nullptr;
    }
    journey.share(nullptr, nullptr);
    if (failure)
        std::rethrow_exception(failure);
}

std::optional<std::string> DownloadEngine::create_zip(const std::string& folder) {
    // An updated folder holds one archive, the latest, instead of one more each run.
    const std::optional<std::string> fixed_name = settings_.existing_files == ExistingFiles::update
                                                      ? std::optional<std::string>("images.zip")
                                                      : std::nullopt;
    return kestrova::create_zip(
        folder, results_.downloaded_files, cancel_flag,
        [this](std::string_view line) { log_.log(line); }, fixed_name);
}

bool DownloadEngine::download_image(const std::string& url, const std::string& filename,
                                    const std::string& output_dir) {
    const std::vector<DownloadItem> items{DownloadItem{url, filename}};
    RunSettings one_item = settings_;
    one_item.existing_files = ExistingFiles::number;
    ItemJourney journey({log_, ui_, session, cancel_flag, names_}, one_item, std::string(),
                        output_dir, items);
    const OutcomeRecord record = journey.run(0);
    if (record.outcome == Outcome::saved || record.outcome == Outcome::unchanged)
        results_.downloaded_files.push_back(journey.path_of(record));
    return counts_as_saved(record.outcome);
}

UniqueFd DownloadEngine::prepare_output(const std::string& output_dir) {
    if (!settings_.prove_output_writable) {
        make_folder(output_dir);
    } else {
        try {
            make_folder(output_dir);
            WholeFile probe(join_path(output_dir, "probe"));
            probe.discard();
        } catch (const OsError& e) {
            // make_folder's EEXIST: a file holds the name, which "File exists" does not make clear.
            std::error_code ec;
            const bool not_folder =
                e.code() == EEXIST && !std::filesystem::is_directory(output_dir, ec);
            throw std::runtime_error("输出目录无法创建或写入: " + output_dir + ": " +
                                     (not_folder ? "不是目录" : e.cause()));
        }
    }
    // Taken before the sweep: the temporary files of another run into this folder are its own.
    UniqueFd lock = settings_.lock_output_folder ? lock_folder(output_dir) : UniqueFd();
    remove_leftover_parts(output_dir);
    return lock;
}

void DownloadEngine::settle_results(const ItemJourney& journey,
                                    const std::vector<std::size_t>& slots) {
    results_.records = outcomes_.snapshot();
    for (std::size_t k = 0; k < slots.size(); ++k) {
        const OutcomeRecord& record = results_.records[slots[k]];
        switch (record.outcome) {
            case Outcome::saved:
            case Outcome::unchanged:
                results_.downloaded_files.push_back(journey.path_of(record));
                break;
            case Outcome::failed:
            case Outcome::not_tried:
                results_.unsaved_items.push_back(journey.retry_item(k));
                break;
            case Outcome::existing:
            case Outcome::skipped:
                break;
        }
    }
}

void DownloadEngine::download_task(const std::string& input_file, const std::string& output_dir) {
    names_.clear();
    // Goes last, after the controls are reset: it holds the run's connections.
    std::unique_ptr<ItemJourney> journey;
    try {
        const TableRead table = DataParser::read_table(input_file, settings_.columns);
        const std::vector<DownloadItem>& items = table.items;
        if (items.empty())
            throw std::runtime_error("未找到有效数据");

        const UniqueFd folder_lock = prepare_output(output_dir);

        // The table holds its images in another form than URL texts: say so once, so that a
        // user who expected the texts' items knows where these came from.
        if (items.front().source == ItemSource::Link)
            log_.log("表格中没有图片网址文字，图片网址取自单元格的链接");
        else if (items.front().source == ItemSource::Picture)
            log_.log("表格中没有图片网址文字，图片取自工作簿中的图片");

        if (table.ignored_pictures > 0)
            log_.log("每个单元格最多取 " + std::to_string(kMaxCellPictures) + " 张图片，已忽略 " +
                     std::to_string(table.ignored_pictures) + " 张");

        total_ = static_cast<int>(items.size());
        results_.total = total_;
        log_.log("开始下载 " + std::to_string(results_.total) + " 个文件");

        journey =
            std::make_unique<ItemJourney>(JourneyDeps{log_, ui_, session, cancel_flag, names_},
                                          settings_, input_file, output_dir, items);
        // The items and the rows that gave none, in table order; each item's slot.
        std::vector<OutcomeRecord> rows;
        std::vector<std::size_t>& slots = slots_;
        slots.clear();
        rows.reserve(items.size() + table.skipped.size());
        slots.reserve(items.size());
        std::size_t next_skipped = 0;
        const auto skipped_up_to = [&](std::uint32_t row) {
            while (next_skipped < table.skipped.size() && table.skipped[next_skipped].row < row)
                rows.push_back(skipped_record(table.skipped[next_skipped++], table.columns.source));
        };
        for (std::size_t k = 0; k < items.size(); ++k) {
            skipped_up_to(items[k].row);
            slots.push_back(rows.size());
            rows.push_back(journey->not_tried(k));
        }
        skipped_up_to(UINT32_MAX);
        outcomes_.reset(std::move(rows));

        run_items(*journey, items.size());
        results_.cancelled = cancel_flag.load();
        settle_results(*journey, slots);

        // Items kept as they were under --skip-existing count as successes, but an archive is
        // made only of what this run saved or, under --update, found unchanged.
        if (results_.archive_due())
            results_.archive = create_zip(output_dir);

        const auto elapsed = static_cast<long long>(wall_clock_seconds() - start_time_);
        std::string summary = "完成！成功: " + std::to_string(results_.success) +
                              ", 失败: " + std::to_string(results_.failed) +
                              ", 耗时: " + std::to_string(elapsed) + "秒";
        if (results_.cancelled)
            summary += " (用户取消)";
        log_.log(summary);
        ui_.show_info("完成", summary);
    } catch (...) {
        const std::string error = error_text(std::current_exception());
        try {
            log_.log("系统错误: " + error);
            ui_.show_error("错误", "发生系统错误:\n" + error);
        } catch (...) {
            // Nothing is left to report to; the reset below still runs.
        }
    }
    // The final reset. is_downloading first: from here on the user may start the next run,
    // which has its own status and its own connections, so the rest cannot disturb it.
    is_downloading = false;
    try {
        ui_.reset_controls();
    } catch (...) {
    }
    journey.reset();
}

std::string DownloadEngine::get_unique_path(const std::string& path) {
    return RunNames().unique_path(path);
}

}  // namespace kestrova
