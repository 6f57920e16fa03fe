#include "download/download_engine.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "common/config.hpp"
#include "common/file_ops.hpp"
#include "common/local_time.hpp"
#include "common/path_ext.hpp"
#include "common/pending_files.hpp"
#include "common/text.hpp"
#include "common/whole_file.hpp"
#include "download/failure_cause.hpp"
#include "download/naming.hpp"
#include "download/results_archive.hpp"
#include "download/table_lines.hpp"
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

// Only a regular file is brought up to date, never a link or a folder that holds its name.
void require_regular_file(const struct stat& st, const std::string& path) {
    if (!S_ISREG(st.st_mode))
        throw std::runtime_error("文件名已被链接或目录占用: " + std::string(last_component(path)));
}

std::string error_text(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return ex.what();
    } catch (...) {
        return "未知错误";
    }
}

// Gives the run's own file at `path` the time `seconds`. Left as it is when that fails: the
// next run then only asks about a later time, and fetches the image once more.
void set_modified_time(const std::string& path, std::int64_t seconds) {
    try {
        const ReopenedFile file = PendingFiles::instance().reopen(path);
        const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 0}};
        (void)::futimens(file.fd.get(), times);
    } catch (const OsError&) {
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
    // An updated folder holds one archive, the latest, instead of one more each run.
    const std::optional<std::string> fixed_name = existing_files == ExistingFiles::update
                                                      ? std::optional<std::string>("images.zip")
                                                      : std::nullopt;
    return kestrova::create_zip(
        folder, downloaded_files, cancel_flag, [this](std::string_view line) { log_.log(line); },
        fixed_name);
}

bool DownloadEngine::download_image(const std::string& url, const std::string& filename,
                                    const std::string& output_dir) {
    const std::string name = sanitize_filename(filename);
    return save_item(url, name, join_path(output_dir, name + url_extension(url)), nullptr);
}

bool DownloadEngine::save_item(const std::string& url, const std::string& name,
                               const std::string& candidate, const std::string* mirrored) {
    // The body, under its temporary name until it is whole.
    std::optional<WholeFile> body;
    try {
        const std::string save_path = mirrored ? *mirrored : names_.unique_path(candidate);
        // Should another program take the name meanwhile: the next free one.
        const auto next_name = [&] {
            return mirrored ? free_path(save_path) : names_.unique_path(candidate);
        };
        std::int64_t since = -1;
        if (mirrored) {
            struct stat st {};
            if (::lstat(save_path.c_str(), &st) == 0) {
                if (existing_files == ExistingFiles::skip) {
                    log_.log("已存在: " + std::string(last_component(save_path)));
                    return true;
                }
                require_regular_file(st, save_path);
                since = st.st_mtim.tv_sec;
            }
        }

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

        bool unchanged = false;
        std::int64_t last_modified = -1;
        auto on_head = [&](const HttpSession::Head& head) {
            // A 304 answers the question asked and has no Content-Type.
            if (since >= 0 && head.status == 304) {
                unchanged = true;
                return;
            }
            if (!head.has_content_type || !head.content_type.starts_with("image/"))
                throw std::runtime_error("非图片文件类型");
            last_modified = head.last_modified;
            body.emplace(save_path);
        };
        bool cancelled = false;
        auto on_body = [&](const char* data, std::size_t size) {
            if (!body)
                return true;
            if (cancel_flag.load()) {
                cancelled = true;
                return false;
            }
            body->write(data, size);
            return true;
        };
        session.get(*pool, url, on_head, on_body, since);

        if (unchanged) {
            downloaded_files.push_back(save_path);
            log_.log("未变: " + std::string(last_component(save_path)));
            return true;
        }
        if (cancelled) {
            body->discard();
            return false;
        }

        return keep_body(body, save_path, candidate, mirrored != nullptr, since >= 0, next_name,
                         last_modified);
    } catch (...) {
        log_.log("下载失败 " + name + ": " + failure_cause(std::current_exception()));
        // A failure here is not the item's: it ends the run.
        if (body)
            body->discard();
        return false;
    }
}

bool DownloadEngine::keep_body(std::optional<WholeFile>& body, const std::string& save_path,
                               const std::string& candidate, bool mirrored, bool replace,
                               const std::function<std::string()>& next_name,
                               std::int64_t last_modified) {
    const bool convert = !has_allowed_extension(candidate);
    std::string saved;
    if (!convert) {
        if (replace) {
            body->commit_replacing(WholeFile::Flush::no);
            saved = save_path;
        } else {
            saved = body->commit(WholeFile::Flush::no, next_name);
        }
        if (saved != save_path)
            log_taken(save_path, saved);
    } else {
        // A body to be converted never gets its own name: the JPEG made from it does.
        // The converted file takes its name from the run's memory too: otherwise every
        // converted image of a SKU repeated thousands of times would probe all the earlier
        // numbers again. A mirrored name already is the JPEG's.
        std::string chosen;
        const std::optional<std::string> converted = ImageProcessor::convert_to_jpg(
            save_path, {.choose_name =
                            [&](const std::string& wanted) {
                                std::string path = !mirrored ? names_.unique_path(wanted)
                                                   : replace ? save_path
                                                             : next_name();
                                if (chosen.empty())
                                    chosen = path;
                                return path;
                            },
                        .read_from = body->temp_path(),
                        .replace = replace});
        body->discard();
        if (!converted)
            return false;
        saved = *converted;
        if (saved != chosen)
            log_taken(chosen, saved);
    }
    body.reset();
    downloaded_files.push_back(saved);

    if (ui_.compress_option())
        ImageProcessor::compress_image(saved, 50, 80, max_side);
    // The next run asks the server about this time, so it is the image's, set last.
    if (existing_files == ExistingFiles::update && last_modified >= 0)
        set_modified_time(saved, last_modified);

    log_.log("成功: " + std::string(last_component(saved)));
    return true;
}

namespace {

// The extension a picture keeps, from its first bytes: ".jpg", ".png" or ".gif", or "" for a
// format that is converted.
std::string picture_extension(std::string_view start) {
    if (start.starts_with("\xFF\xD8\xFF"))
        return ".jpg";
    if (start.starts_with("\x89PNG\r\n\x1A\n"))
        return ".png";
    if (start.starts_with("GIF87a") || start.starts_with("GIF89a"))
        return ".gif";
    return {};
}

// True when the two files hold the same bytes.
bool same_bytes(const std::string& a, const std::string& b) {
    std::ifstream fa(a, std::ios::binary);
    std::ifstream fb(b, std::ios::binary);
    std::vector<char> ba(64 << 10);
    std::vector<char> bb(ba.size());
    while (fa && fb) {
        fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
        fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
        if (fa.gcount() != fb.gcount() ||
            !std::equal(ba.begin(), ba.begin() + fa.gcount(), bb.begin()))
            return false;
    }
    return fa.eof() && fb.eof();
}

}  // namespace

bool DownloadEngine::save_picture(const ZipPackage& pkg, const std::string& part,
                                  const std::string& name, const std::string& output_dir,
                                  const MirroredName* mirrored) {
    // The image, under its temporary name until it is whole.
    std::optional<WholeFile> body;
    try {
        if (part.empty())
            throw std::runtime_error("工作簿中图片的引用无效");
        if (pkg.declared_size(part) > Config::MAX_ITEM_BYTES)
            throw std::runtime_error("图片超过大小上限（256MB）");
        bool replace = false;
        if (mirrored) {
            struct stat st {};
            if (::lstat(mirrored->path.c_str(), &st) == 0) {
                if (existing_files == ExistingFiles::skip) {
                    log_.log("已存在: " + std::string(last_component(mirrored->path)));
                    return true;
                }
                require_regular_file(st, mirrored->path);
                replace = true;
            }
        }
        // A mirrored name is the table's; else the image's own kind, from its first bytes,
        // settles the extension.
        std::string candidate = mirrored ? mirrored->candidate : std::string();
        std::string save_path = mirrored ? mirrored->path : std::string();
        std::uint64_t size = 0;
        const bool found = pkg.read(part, [&](std::string_view piece) {
            if (!body) {
                if (!mirrored) {
                    candidate = join_path(output_dir, name + picture_extension(piece));
                    save_path = names_.unique_path(candidate);
                }
                body.emplace(save_path);
            }
            size += piece.size();
            if (size > Config::MAX_ITEM_BYTES)
                throw std::runtime_error("图片超过大小上限（256MB）");
            body->write(piece.data(), piece.size());
        });
        if (!found)
            throw std::runtime_error("工作簿中找不到图片: " + part);
        if (!body)
            throw std::runtime_error("图片为空");
        if (replace && has_allowed_extension(candidate) &&
            same_bytes(body->temp_path(), save_path)) {
            body->discard();
            downloaded_files.push_back(save_path);
            log_.log("未变: " + std::string(last_component(save_path)));
            return true;
        }
        const auto next_name = [&] {
            return mirrored ? free_path(save_path) : names_.unique_path(candidate);
        };
        if (!keep_body(body, save_path, candidate, mirrored != nullptr, replace, next_name, -1))
            throw std::runtime_error("图片格式无法解码（如EMF、WMF矢量图）");
        return true;
    } catch (...) {
        log_.log("图片提取失败 " + name + ": " + error_text(std::current_exception()));
        if (body)
            body->discard();
        return false;
    }
}

void DownloadEngine::prepare_output(const std::string& output_dir) {
    if (!prove_output_writable) {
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
    remove_leftover_parts(output_dir);
}

void DownloadEngine::log_taken(const std::string& wanted, const std::string& saved) {
    log_.log("文件名已被占用: " + std::string(last_component(wanted)) + "，改存为 " +
             std::string(last_component(saved)));
}

void DownloadEngine::download_task(const std::string& input_file, const std::string& output_dir) {
    names_.clear();
    std::unique_ptr<HttpConnection> pool;
    {
        RunPoolScope scope(session, pool);
        try {
            const TableRead table = DataParser::read_table(input_file, columns);
            // What the run decided, before anything is named by it: a user who expected other
            // columns, or more rows, learns it now rather than from the files.
            if (!table.items.empty() || !table.skipped.empty())
                log_.log(columns_line(table.columns));
            if (const auto skipped = skipped_line(table.skipped))
                log_.log(*skipped);
            const std::vector<DownloadItem>& items = table.items;
            if (items.empty())
                throw std::runtime_error("未找到有效数据");

            prepare_output(output_dir);
            // The workbook the pictures are read from, opened once for the run.
            std::optional<ZipPackage> package;

            total = static_cast<int>(items.size());
            log_.log("开始下载 " + std::to_string(total) + " 个文件");

            // A mirrored folder names each item by the table alone (see mirror_names).
            const bool mirror = existing_files != ExistingFiles::number;
            const std::vector<MirroredName> mirrored =
                mirror ? mirror_names(items, output_dir) : std::vector<MirroredName>();
            // In a retry list an item of a mirrored folder keeps the name it has there.
            const auto unsaved = [&](std::size_t k) {
                return mirror ? DownloadItem{items[k].url, mirrored[k].retry_sku, items[k].source}
                              : items[k];
            };

            std::size_t i = 0;
            for (; i < items.size(); ++i) {
                if (cancel_flag.load())
                    break;
                bool saved = false;
                if (items[i].source == ItemSource::Picture) {
                    if (!package)
                        package.emplace(input_file);
                    saved =
                        save_picture(*package, items[i].url,
                                     mirror ? mirrored[i].name : sanitize_filename(items[i].sku),
                                     output_dir, mirror ? &mirrored[i] : nullptr);
                } else {
                    saved = mirror ? save_item(items[i].url, mirrored[i].name,
                                               mirrored[i].candidate, &mirrored[i].path)
                                   : download_image(items[i].url, items[i].sku, output_dir);
                }
                if (saved) {
                    ++success;
                } else {
                    ++failed;
                    unsaved_items.push_back(unsaved(i));
                }
                const double percent =
                    static_cast<double>(i + 1) / static_cast<double>(total) * 100.0;
                ui_.show_item_done(percent, "进度：" + std::to_string(success) + "/" +
                                                std::to_string(total) + " (" +
                                                format_percent(percent) + "%)");
            }
            for (; i < items.size(); ++i)
                unsaved_items.push_back(unsaved(i));

            // Items kept as they were under --skip-existing count as successes, but an archive
            // is made only of what this run saved or, under --update, kept.
            if (!cancel_flag.load() && !downloaded_files.empty())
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
