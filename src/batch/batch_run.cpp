#include "batch/batch_run.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "batch/console_ui.hpp"
#include "batch/failed_list.hpp"
#include "batch/interrupts.hpp"
#include "common/diag_log.hpp"
#include "common/file_ops.hpp"
#include "common/log_channel.hpp"
#include "common/text.hpp"
#include "download/download_engine.hpp"

namespace kestrova {

namespace {

void print_error(std::string_view message) {
    const std::string line = escape_controls(message) + "\n";
    std::fputs(line.c_str(), stderr);
}

// Why the table cannot be read, with its path and the cause; none when it can be opened.
std::optional<std::string> table_problem(const std::string& table) {
    const std::string path(trim(table));
    if (path.empty())
        return "数据文件无法读取: 文件名为空";
    try {
        open_regular_file(path);
    } catch (const OsError& e) {
        // A pipe or a device: the system's "Invalid argument" would not say what is wrong.
        return "数据文件无法读取: " + path + ": " +
               (e.code() == EINVAL ? "不是普通文件" : e.cause());
    }
    return std::nullopt;
}

}  // namespace

int run_batch(const BatchOptions& options, Interrupts& interrupts) {
    // The pane's lines come on standard output; standard error keeps the rest, or, verbose,
    // the whole diagnostic log.
    diag_log_setup(!options.verbose);
    // A reader that goes away (`| head`) must not kill the run in the middle of a file: the
    // lines are then lost, and the run goes on to its end.
    ::signal(SIGPIPE, SIG_IGN);
    // Every fault that can be found before the first request is, so that a script does not
    // wait for a whole batch to learn it.
    if (const auto problem = table_problem(options.table)) {
        print_error(*problem);
        return 2;
    }
    const std::optional<RunPaths> paths =
        DownloadEngine::check_paths(options.table, options.output);
    if (!paths) {
        // The table is there (checked above): only the folder's name can be missing.
        print_error("输出目录无法创建或写入: 目录名为空");
        return 2;
    }
    // The saved files' paths take a backslash for a separator, as typed on other systems, while
    // here it is a character of the name: a folder named with one would be made and then never
    // written into.
    if (paths->output_dir.find('\\') != std::string::npos) {
        print_error("输出目录无法使用: " + paths->output_dir +
                    ": 目录名含有反斜杠（\\），请用 / 分隔目录");
        return 2;
    }
    if (options.failed_file) {
        if (const auto problem = failed_list_problem(*options.failed_file, paths->input_file)) {
            print_error(*problem);
            return 2;
        }
    }

    LogChannel log;
    ConsoleUi ui(log, {.compress = options.compress,
                       .quiet = options.quiet,
                       .progress = ::isatty(STDOUT_FILENO) == 1});
    DownloadEngine engine(log, ui);
    RunSettings settings;
    settings.compress = options.compress;
    settings.prove_output_writable = true;
    settings.lock_output_folder = true;
    settings.jobs = options.jobs;
    // The next --update asks about the very time the server gave, whatever mode saved it.
    settings.server_times = true;
    engine.session.set_read_timeout(
        std::chrono::milliseconds(static_cast<std::int64_t>(std::llround(options.timeout * 1000))));
    if (options.update)
        settings.existing_files = ExistingFiles::update;
    else if (options.skip_existing)
        settings.existing_files = ExistingFiles::skip;

    engine.begin_run(settings);
    ui.start(engine);
    // After begin_run, which clears the cancel: an interrupt that came earlier is still
    // pending and cancels this run as soon as it is taken.
    interrupts.watch([&engine] { engine.cancel(); });
    // The engine goes with this function: a signal after that has nothing to cancel.
    const struct Unwatch {
        Interrupts& interrupts;
        ~Unwatch() { interrupts.unwatch(); }
    } unwatch{interrupts};
    engine.download_task(paths->input_file, paths->output_dir);
    ui.finish();
    const RunResults& results = engine.results();

    const int signal = interrupts.received();
    if (ui.run_failed())
        return signal ? 128 + signal : 2;
    if (options.failed_file) {
        try {
            const std::size_t pictures =
                write_failed_list(*options.failed_file, results.unsaved_items);
            // The list is for fetching again; a picture of the workbook has nothing to fetch.
            if (pictures > 0)
                print_error("失败列表未包含 " + std::to_string(pictures) +
                            " 张工作簿内的图片（它们无法重新下载）");
        } catch (const std::exception& e) {
            // A script that runs the list again must not take a missing or stale one for the
            // run's result.
            print_error(std::string(results.unsaved_items.empty() ? "无法删除旧的失败列表: "
                                                                  : "无法写入失败列表: ") +
                        e.what());
            return 2;
        }
    }
    if (signal)
        return 128 + signal;
    // An archive that was due but could not be written is a result the script does not have;
    // a rerun that found every file in place made none and owes none.
    const bool archive_missing = results.archive_due() && !results.archive;
    return results.failed > 0 || archive_missing ? 1 : 0;
}

}  // namespace kestrova
