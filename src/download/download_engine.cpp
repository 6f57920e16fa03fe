#include "download/download_engine.hpp"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <filesystem>
#include <system_error>

#include "common/file_ops.hpp"
#include "common/local_time.hpp"
#include "common/path_ext.hpp"
#include "common/pending_files.hpp"
#include "common/text.hpp"
#include "download/naming.hpp"
#include "download/results_archive.hpp"
#include "imaging/image_processor.hpp"
#include "input/data_parser.hpp"

namespace kestrova {

namespace {

// The pool of the run on this thread. download_task opens one pool for its run and closes it
// at the run's end; download_image, which takes no pool argument, finds it here. Being
// per-thread, a run that the user starts while the previous worker is still finishing gets
// its own pool, which the finishing run cannot close.
struct RunPool {
    const HttpSession* session = nullptr;
    std::unique_ptr<HttpConnection>* slot = nullptr;
};
thread_local RunPool t_run_pool;

class RunPoolScope {
  public:
    RunPoolScope(const HttpSession& session, std::unique_ptr<HttpConnection>& slot)
        : saved_(t_run_pool) {
        t_run_pool = RunPool{&session, &slot};
    }
    ~RunPoolScope() { t_run_pool = saved_; }
    RunPoolScope(const RunPoolScope&) = delete;
    RunPoolScope& operator=(const RunPoolScope&) = delete;

  private:
    RunPool saved_;
};

std::string error_text(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return ex.what();
    } catch (...) {
        return "未知错误";
    }
}

void erase_path(std::vector<std::string>& files, const std::string& path) {
    const auto it = std::find(files.begin(), files.end(), path);
    if (it != files.end())
        files.erase(it);
}

void close_checked(UniqueFd& fd, const std::string& path) {
    if (fd && fd.close() != 0)
        throw OsError(errno, path);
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

void DownloadEngine::begin_run() {
    is_downloading = true;
    cancel_flag = false;
    success = 0;
    failed = 0;
    total = 0;
    downloaded_files.clear();
    unsaved_items.clear();
    archive.reset();
    PendingFiles::instance().forget_created();
    start_time = wall_clock_seconds();
}

void DownloadEngine::cancel() {
    cancel_flag = true;
    log_.log("正在取消下载...");
}

std::optional<std::string> DownloadEngine::create_zip(const std::string& folder) {
    return kestrova::create_zip(folder, downloaded_files, cancel_flag,
                                [this](std::string_view line) { log_.log(line); });
}

bool DownloadEngine::download_image(const std::string& url, const std::string& filename,
                                    const std::string& output_dir) {
    std::string name;
    // The file this item created and still owns; only this one is ever deleted.
    std::optional<std::string> owned;
    UniqueFd fd;
    try {
        const std::string ext = url_extension(url);
        name = sanitize_filename(filename);
        std::string save_path = names_.unique_path(join_path(output_dir, name + ext));

        std::unique_ptr<HttpConnection> own_pool;
        HttpConnection* pool = nullptr;
        if (t_run_pool.session == &session) {
            if (!*t_run_pool.slot)
                *t_run_pool.slot = session.open_connection();
            pool = t_run_pool.slot->get();
        } else {
            own_pool = session.open_connection();  // called outside a run
            pool = own_pool.get();
        }

        auto on_head = [&](const HttpSession::Head& head) {
            if (!head.has_content_type || !head.content_type.starts_with("image/"))
                throw std::runtime_error("非图片文件类型");
            // Exclusive: should another program have taken the name since it was chosen,
            // the next free one is used rather than that file.
            CreatedFile created = PendingFiles::instance().create(save_path);
            save_path = created.path;
            owned = save_path;
            fd = std::move(created.fd);
        };
        bool cancelled = false;
        auto on_body = [&](const char* data, std::size_t size) {
            if (cancel_flag.load()) {
                cancelled = true;
                return false;
            }
            write_all(fd.get(), data, size, save_path);
            return true;
        };
        session.get(*pool, url, on_head, on_body);

        if (cancelled) {
            fd.reset();
            remove_own_file(save_path);
            PendingFiles::instance().release(save_path);
            owned.reset();
            return false;
        }
        close_checked(fd, save_path);
        PendingFiles::instance().release(save_path);
        downloaded_files.push_back(save_path);

        if (!has_allowed_extension(save_path)) {
            // The converted file takes its name from the run's memory too: otherwise every
            // converted image of a SKU repeated thousands of times would probe all the earlier
            // numbers again. Nothing needs freeing when the conversion fails: the memory never
            // goes past a name before a file takes it, and a file the conversion created is
            // gone again.
            const std::optional<std::string> converted = ImageProcessor::convert_to_jpg(
                save_path,
                [this](const std::string& wanted) { return names_.unique_path(wanted); });
            if (!converted) {
                remove_own_file(save_path);
                erase_path(downloaded_files, save_path);
                owned.reset();
                return false;
            }
            // The conversion has removed the original.
            names_.freed(save_path);
            erase_path(downloaded_files, save_path);
            downloaded_files.push_back(*converted);
            save_path = *converted;
            owned = save_path;
        }

        if (ui_.compress_option())
            ImageProcessor::compress_image(save_path);

        log_.log("成功: " + std::string(last_component(save_path)));
        return true;
    } catch (...) {
        log_.log("下载失败 " + name + ": " + error_text(std::current_exception()));
        fd.reset();
        if (owned) {
            // A failure here is not the item's: it ends the run.
            remove_own_file(*owned);
            PendingFiles::instance().release(*owned);
            erase_path(downloaded_files, *owned);
        }
        return false;
    }
}

void DownloadEngine::remove_own_file(const std::string& path) {
    remove_file(path);
    names_.freed(path);
}

void DownloadEngine::download_task(const std::string& input_file, const std::string& output_dir) {
    names_.clear();
    std::unique_ptr<HttpConnection> pool;
    {
        RunPoolScope scope(session, pool);
        try {
            const std::vector<DownloadItem> items = DataParser::parse_file(input_file);
            if (items.empty())
                throw std::runtime_error("未找到有效数据");

            make_folder(output_dir);

            total = static_cast<int>(items.size());
            log_.log("开始下载 " + std::to_string(total) + " 个文件");

            std::size_t i = 0;
            for (; i < items.size(); ++i) {
                if (cancel_flag.load())
                    break;
                if (download_image(items[i].url, items[i].sku, output_dir)) {
                    ++success;
                } else {
                    ++failed;
                    unsaved_items.push_back(items[i]);
                }
                const double percent =
                    static_cast<double>(i + 1) / static_cast<double>(total) * 100.0;
                ui_.show_item_done(percent, "进度：" + std::to_string(success) + "/" +
                                                std::to_string(total) + " (" +
                                                format_percent(percent) + "%)");
            }
            unsaved_items.insert(unsaved_items.end(), items.begin() + static_cast<long>(i),
                                 items.end());

            if (!cancel_flag.load() && success > 0)
                archive = create_zip(output_dir);

            const auto elapsed = static_cast<long long>(wall_clock_seconds() - start_time);
            std::string summary = "完成！成功: " + std::to_string(success) +
                                  ", 失败: " + std::to_string(failed) +
                                  ", 耗时: " + std::to_string(elapsed) + "秒";
            if (cancel_flag.load())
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
    }
    // The final reset. is_downloading first: from here on the user may start the next run,
    // which has its own status and its own pool, so the rest cannot disturb it.
    is_downloading = false;
    try {
        ui_.reset_controls();
    } catch (...) {
    }
    pool.reset();
}

}  // namespace kestrova
