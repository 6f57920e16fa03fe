#include "download/item_journey.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <utility>

#include "common/file_ops.hpp"
#include "common/path_ext.hpp"
#include "common/pending_files.hpp"
#include "common/whole_file.hpp"
#include "download/download_engine.hpp"
#include "download/fetch_service.hpp"
#include "download/reserved_names.hpp"
#include "download/work_pool.hpp"
#include "imaging/image_processor.hpp"
#include "imaging/image_size.hpp"
#include "input/workbook_pictures.hpp"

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

std::string name_of(const std::string& path) {
    return std::string(last_component(path));
}

// Reads the regular file at `path` (reopened as the run's own) in pieces.
void read_file_pieces(const std::string& path, const std::function<void(std::string_view)>& piece) {
    const ReopenedFile file = PendingFiles::instance().reopen(path);
    char buf[64 << 10];
    for (;;) {
        const ssize_t n = ::read(file.fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw OsError(errno, path);
        if (n == 0)
            return;
        piece(std::string_view(buf, static_cast<std::size_t>(n)));
    }
}

// True when the files at `a` and `b` hold the same bytes.
bool same_bytes(const std::string& a, const std::string& b) {
    const ReopenedFile fa = PendingFiles::instance().reopen(a);
    const ReopenedFile fb = PendingFiles::instance().reopen(b);
    if (fa.st.st_size != fb.st.st_size)
        return false;
    const std::string da = read_to_end(fa.fd.get(), static_cast<std::size_t>(fa.st.st_size), a);
    const std::string db = read_to_end(fb.fd.get(), static_cast<std::size_t>(fb.st.st_size), b);
    return da == db;
}

// Thrown to stop reading a picture once its first bytes are known.
struct SeenEnough {};

constexpr std::size_t kHeaderBytes = 1 << 20;

}  // namespace

// What the rerun policy decided for an item whose name is settled from the table alone.
struct ItemJourney::Plan {
    bool mirrored = false;
    // An existing regular file at the item's name is the item's: its new form replaces it.
    bool replace = false;
    // Ask the server whether the image changed since this time (seconds since the epoch).
    std::int64_t since = -1;
};

// Where an item's bytes came from and what became of them.
struct ItemJourney::Source {
    bool unchanged = false;  // the server said so
    bool cancelled = false;
    bool convert = false;       // not a kind kept as it is: turned into JPEG
    bool final_form = false;    // a copy of a file this run saved: converted and compressed
    bool picture_kind = false;  // a picture: committed only when its header is recognised
    std::string path;           // the final name
    std::string unnumbered;     // the final name before numbering
    std::int64_t last_modified = -1;
    std::string start;  // a picture's first bytes, those that hold its header
};

// The temporary files of one item. The latest holds the item's current form; a new form takes
// its place only once written, and every way out other than the commit removes them. A removal
// that fails is not the item's: it ends the run (discard throws).
class ItemJourney::Temps {
  public:
    WholeFile& start(const std::string& final_path) {
        file_ = std::make_unique<WholeFile>(final_path);
        return *file_;
    }
    bool open() const { return file_ != nullptr; }
    WholeFile& current() { return *file_; }
    // `next` becomes the current form; the former one goes.
    void advance(std::unique_ptr<WholeFile> next) {
        file_->discard();
        file_ = std::move(next);
    }
    void discard() {
        if (file_) {
            const std::unique_ptr<WholeFile> file = std::move(file_);
            file->discard();
        }
    }
    // After its commit.
    void committed() { file_.reset(); }

  private:
    std::unique_ptr<WholeFile> file_;
};

ItemJourney::ItemJourney(JourneyDeps deps, const RunSettings& settings, std::string input_file,
                         std::string output_dir, const std::vector<DownloadItem>& items)
    : deps_(deps),
      settings_(settings),
      input_file_(std::move(input_file)),
      output_dir_(std::move(output_dir)),
      items_(items) {
    if (settings_.existing_files != ExistingFiles::number)
        mirrored_ = mirror_names(items_, output_dir_, name_extensions());
    else if (settings_.jobs > 0)
        reserved_ = reserve_names(wanted_names(name_extensions()));
}

std::vector<std::string> ItemJourney::wanted_names(
    const std::vector<std::string>& extensions) const {
    std::vector<std::string> out;
    out.reserve(items_.size());
    for (std::size_t i = 0; i < items_.size(); ++i) {
        const std::string candidate = join_path(
            output_dir_, DownloadEngine::sanitize_filename(items_[i].sku) + extensions[i]);
        // A URL's body of another kind is converted, and its file is the JPEG; a picture's
        // extension is already that of its file.
        const bool convert =
            items_[i].source != ItemSource::Picture && !has_allowed_extension(candidate);
        out.push_back(convert ? std::string(path_stem(candidate)) + ".jpg" : candidate);
    }
    return out;
}

void ItemJourney::image_work(const std::string& temp_path, const std::function<void()>& work) {
    if (!deps_.images) {
        work();
        return;
    }
    std::exception_ptr error;
    deps_.images->run(
        [&] {
            try {
                work();
            } catch (...) {
                error = std::current_exception();
            }
        },
        image_pixels(temp_path));
    if (error)
        std::rethrow_exception(error);
}

ItemJourney::~ItemJourney() = default;

const WorkbookPictures& ItemJourney::pictures() {
    if (!pictures_)
        pictures_ = WorkbookPictures::open(input_file_);
    return *pictures_;
}

std::vector<std::string> ItemJourney::name_extensions() {
    std::vector<std::string> out;
    out.reserve(items_.size());
    std::unordered_map<std::string, std::string> seen;
    for (const DownloadItem& item : items_) {
        if (item.source != ItemSource::Picture) {
            out.push_back(url_extension(item.url));
            continue;
        }
        const auto [it, added] = seen.try_emplace(item.url);
        if (added) {
            // A picture that cannot be read fails later with its cause; its name is only
            // held for it.
            std::string start;
            try {
                pictures().read(item.url, [&](std::string_view piece) {
                    start = piece.substr(0, 16);
                    throw SeenEnough{};
                });
            } catch (const SeenEnough&) {
            } catch (const std::exception&) {
            }
            it->second = picture_name_extension(start);
        }
        out.push_back(it->second);
    }
    return out;
}

OutcomeRecord ItemJourney::record_of(std::size_t index) const {
    const DownloadItem& item = items_[index];
    OutcomeRecord record;
    record.row = item.row;
    record.sku = item.sku;
    record.source = item.source;
    record.source_text = item.url;
    return record;
}

OutcomeRecord ItemJourney::not_tried(std::size_t index) const {
    OutcomeRecord record = record_of(index);
    record.outcome = Outcome::not_tried;
    return record;
}

DownloadItem ItemJourney::retry_item(std::size_t index) const {
    DownloadItem item = items_[index];
    if (!mirrored_.empty())
        item.sku = mirrored_[index].retry_sku;
    return item;
}

std::string ItemJourney::path_of(const OutcomeRecord& record) const {
    return join_path(output_dir_, record.file);
}

void ItemJourney::log_taken(const std::string& wanted, const std::string& saved) {
    deps_.log.log("文件名已被占用: " + name_of(wanted) + "，改存为 " + name_of(saved));
}

bool ItemJourney::compress_wanted() {
    return settings_.compress ? *settings_.compress : deps_.ui.compress_option();
}

std::string ItemJourney::final_path(std::size_t index, const Plan& plan, const std::string& ext) {
    if (plan.mirrored)
        return mirrored_[index].path;
    if (!reserved_.empty())
        return reserved_[index];
    const std::string name = DownloadEngine::sanitize_filename(items_[index].sku);
    return deps_.names.unique_path(join_path(output_dir_, name + ext));
}

ItemJourney::Plan ItemJourney::plan(std::size_t index, OutcomeRecord& record) {
    Plan plan;
    if (mirrored_.empty())
        return plan;
    plan.mirrored = true;
    const std::string& path = mirrored_[index].path;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return plan;
    if (settings_.existing_files == ExistingFiles::skip) {
        record.outcome = Outcome::existing;
        record.file = name_of(path);
        record.bytes = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
        return plan;
    }
    // Only a regular file is brought up to date, never a link or a folder that holds its name.
    if (!S_ISREG(st.st_mode))
        throw std::runtime_error("文件名已被链接或目录占用: " + name_of(path));
    // Whatever its time, the file is the item's: it is asked about, or, when its time cannot
    // be asked about (before 1970) or it holds nothing, fetched again and replaced.
    plan.replace = true;
    if (st.st_mtim.tv_sec >= 0 && st.st_size > 0)
        plan.since = st.st_mtim.tv_sec;
    return plan;
}

void ItemJourney::fetch_url(std::size_t index, const Plan& plan, Source& source, Temps& temps) {
    const DownloadItem& item = items_[index];
    const std::string name =
        plan.mirrored ? mirrored_[index].name : DownloadEngine::sanitize_filename(item.sku);
    const std::string candidate = join_path(output_dir_, name + url_extension(item.url));
    // A body of another kind than the kept ones is converted: its file is the JPEG.
    source.convert = !has_allowed_extension(candidate);
    source.unnumbered = source.convert ? std::string(path_stem(candidate)) + ".jpg" : candidate;
    if (plan.mirrored)
        source.path = mirrored_[index].path;
    else if (!reserved_.empty())
        source.path = reserved_[index];
    else
        source.path = deps_.names.unique_path(source.unnumbered);

    if (!deps_.fetch && !connection_)
        connection_ = deps_.session.open_connection();
    auto on_head = [&](const HttpSession::Head& head) {
        // A 304 answers the question asked and has no Content-Type.
        if (plan.since >= 0 && head.status == 304) {
            source.unchanged = true;
            return;
        }
        if (!head.has_content_type || !head.content_type.starts_with("image/"))
            throw std::runtime_error("非图片文件类型");
        source.last_modified = head.last_modified;
        temps.start(source.path);
    };
    auto on_body = [&](const char* data, std::size_t size) {
        if (!temps.open())
            return true;
        if (deps_.cancel.load()) {
            source.cancelled = true;
            return false;
        }
        temps.current().write(data, size);
        return true;
    };
    if (!deps_.fetch) {
        deps_.session.get(*connection_, item.url, on_head, on_body, plan.since);
        return;
    }
    // A cancel can also end a request that was only waiting, with nothing received.
    if (!deps_.fetch->get(item.url, on_head, on_body, plan.since).complete && !source.unchanged)
        source.cancelled = true;
}

void ItemJourney::read_picture(std::size_t index, const Plan& plan, Source& source, Temps& temps) {
    // One workbook for every item: its pictures are read one at a time.
    const std::lock_guard lock(shared_);
    const std::string& ref = items_[index].url;
    source.picture_kind = true;
    if (const auto fault = picture_faults_.find(ref); fault != picture_faults_.end())
        throw std::runtime_error(fault->second);
    // Its first bytes settle the name; the rest goes to the temporary file.
    std::string copy_of;
    std::uint64_t size = 0;
    source.start.clear();
    auto take = [&](std::string_view piece) {
        if (!temps.open()) {
            const std::string ext = copy_of.empty() ? picture_name_extension(piece)
                                                    : std::string(path_extension(copy_of));
            source.convert = copy_of.empty() && picture_extension(piece).empty();
            const std::string name = plan.mirrored
                                         ? mirrored_[index].name
                                         : DownloadEngine::sanitize_filename(items_[index].sku);
            source.unnumbered = join_path(output_dir_, name + ext);
            source.path = final_path(index, plan, ext);
            temps.start(source.path);
        }
        size += piece.size();
        // Every header of the kinds read here fits in the first MiB (a JPEG's metadata
        // segments are at most 64 KiB each): the header is checked from these bytes.
        if (source.start.size() < kHeaderBytes)
            source.start.append(piece.substr(0, kHeaderBytes - source.start.size()));
        temps.current().write(piece.data(), piece.size());
    };
    // A picture this run already wrote is copied from that file, in its final form.
    if (const auto done = picture_files_.find(ref); done != picture_files_.end()) {
        try {
            copy_of = done->second;
            read_file_pieces(copy_of, take);
            source.final_form = true;
            source.picture_kind = false;
            if (size > 0)
                return;
        } catch (const OsError&) {
            // Gone or replaced by someone else: read from the workbook after all.
        }
        temps.discard();
        copy_of.clear();
        size = 0;
    }
    try {
        pictures().read(ref, take);
        if (size == 0)
            throw std::runtime_error("图片为空");
    } catch (const OsError&) {
        throw;  // the output folder's fault, not the picture's
    } catch (const std::exception& e) {
        picture_faults_.emplace(ref, e.what());
        throw;
    }
}

OutcomeRecord ItemJourney::run(std::size_t index) {
    const DownloadItem& item = items_[index];
    const bool picture = item.source == ItemSource::Picture;
    OutcomeRecord record = record_of(index);
    const std::string name =
        !mirrored_.empty() ? mirrored_[index].name : DownloadEngine::sanitize_filename(item.sku);
    Temps temps;
    try {
        const Plan plan = this->plan(index, record);
        if (record.outcome == Outcome::existing) {
            deps_.log.log("已存在: " + record.file);
            return record;
        }

        Source source;
        if (picture)
            read_picture(index, plan, source, temps);
        else
            fetch_url(index, plan, source, temps);

        if (source.unchanged) {
            record.outcome = Outcome::unchanged;
            record.file = name_of(source.path);
            struct stat st {};
            if (::lstat(source.path.c_str(), &st) == 0)
                record.bytes = static_cast<std::uint64_t>(st.st_size);
            deps_.log.log("未变: " + record.file);
            return record;
        }
        if (source.cancelled) {
            temps.discard();
            record.cause = "下载已取消";
            return record;
        }

        // The final form, under temporary names; the diagnostic lines name the final file.
        if (source.convert) {
            auto jpeg = std::make_unique<WholeFile>(source.path);
            std::string cause;
            bool converted = false;
            image_work(temps.current().temp_path(), [&] {
                converted = ImageProcessor::convert_into(temps.current().temp_path(), *jpeg,
                                                         source.path, &cause);
            });
            if (!converted) {
                jpeg->discard();
                temps.discard();
                if (picture) {
                    const std::string fault = "图片格式无法解码（如EMF、WMF矢量图）";
                    {
                        const std::lock_guard lock(shared_);
                        picture_faults_.emplace(item.url, fault);
                    }
                    throw std::runtime_error(fault);
                }
                // The diagnostic line said why; the window shows no line for it.
                record.cause = "转换失败: " + cause;
                return record;
            }
            temps.advance(std::move(jpeg));
        } else if (source.picture_kind) {
            try {
                ImageProcessor::check_header(source.start);
            } catch (const std::exception&) {
                {
                    const std::lock_guard lock(shared_);
                    picture_faults_.emplace(item.url, "图片数据已损坏");
                }
                throw std::runtime_error("图片数据已损坏");
            }
        }
        // Read for every image about to be saved, as the window's check box may change.
        if (compress_wanted() && !source.final_form) {
            auto small = std::make_unique<WholeFile>(source.path);
            // A failed compression keeps the image as it came, and it still counts as saved.
            bool compressed = false;
            image_work(temps.current().temp_path(), [&] {
                compressed =
                    ImageProcessor::compress_into(temps.current().temp_path(), *small, source.path);
            });
            if (compressed)
                temps.advance(std::move(small));
            else
                small->discard();
        }
        WholeFile& file = temps.current();
        // The next run asks the server about this time, so the file is given it.
        if ((settings_.existing_files == ExistingFiles::update || settings_.server_times) &&
            source.last_modified >= 0) {
            const timespec times[2] = {{0, UTIME_OMIT},
                                       {static_cast<time_t>(source.last_modified), 0}};
            (void)::futimens(file.fd(), times);
        }
        struct stat st {};
        if (::fstat(file.fd(), &st) == 0)
            record.bytes = static_cast<std::uint64_t>(st.st_size);

        // A picture of the workbook has no server to ask: its file is unchanged when it holds
        // the very bytes this run would write.
        if (picture && plan.replace && same_bytes(file.temp_path(), source.path)) {
            temps.discard();
            record.outcome = Outcome::unchanged;
            record.file = name_of(source.path);
            {
                const std::lock_guard lock(shared_);
                picture_files_.emplace(item.url, source.path);
            }
            deps_.log.log("未变: " + record.file);
            return record;
        }

        std::string saved;
        if (plan.replace) {
            file.commit_replacing(WholeFile::Flush::no);
            saved = source.path;
        } else if (plan.mirrored) {
            // A mirrored name is the item's alone: should another program take it meanwhile,
            // the item fails rather than take another row's name.
            saved = file.commit(WholeFile::Flush::no, [&]() -> std::string {
                throw std::runtime_error("文件名已被其他程序占用: " + name_of(source.path));
            });
        } else {
            saved = file.commit(WholeFile::Flush::no, [&] {
                const std::lock_guard lock(shared_);
                return deps_.names.unique_path(source.unnumbered);
            });
            if (saved != source.path)
                log_taken(source.path, saved);
        }
        temps.committed();
        if (picture) {
            const std::lock_guard lock(shared_);
            picture_files_.emplace(item.url, saved);
        }
        record.outcome = Outcome::saved;
        record.file = name_of(saved);
        deps_.log.log("成功: " + record.file);
        return record;
    } catch (...) {
        record.outcome = Outcome::failed;
        record.file.clear();
        record.bytes = 0;
        record.cause = error_text(std::current_exception());
        deps_.log.log((picture ? "图片提取失败 " : "下载失败 ") + name + ": " + record.cause);
        // A removal that fails here is not the item's: it ends the run.
        temps.discard();
        return record;
    }
}

}  // namespace kestrova
