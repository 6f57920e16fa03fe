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
#include "download/failure_cause.hpp"
#include "download/fetch_service.hpp"
#include "download/item_journey_parts.hpp"
#include "download/reserved_names.hpp"
#include "download/work_pool.hpp"
#include "imaging/image_processor.hpp"
#include "imaging/image_size.hpp"
#include "input/workbook_pictures.hpp"

namespace kestrova {

namespace {

std::string name_of(const std::string& path) {
    return std::string(last_component(path));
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

}  // namespace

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
        if (settings_.jpeg_names) {
            out.emplace_back(".jpg");
            continue;
        }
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
                compressed = ImageProcessor::compress_into(temps.current().temp_path(), *small,
                                                           source.path, 50, 80, settings_.max_side);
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
        record.cause = failure_cause(std::current_exception());
        deps_.log.log((picture ? "图片提取失败 " : "下载失败 ") + name + ": " + record.cause);
        // A removal that fails here is not the item's: it ends the run.
        temps.discard();
        return record;
    }
}

}  // namespace kestrova
