// Where an item's bytes come from: a URL over the run's session, or a picture of the table's
// own workbook (read once per run, later rows copy the first saved file).
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <stdexcept>

#include "common/file_ops.hpp"
#include "common/path_ext.hpp"
#include "common/pending_files.hpp"
#include "download/download_engine.hpp"
#include "download/fetch_service.hpp"
#include "download/item_journey.hpp"
#include "download/item_journey_parts.hpp"
#include "input/workbook_pictures.hpp"

namespace kestrova {

namespace {

// The first bytes of a picture kept to recognise its header.
constexpr std::size_t kHeaderBytes = 1 << 20;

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

}  // namespace

void ItemJourney::fetch_url(std::size_t index, const Plan& plan, Source& source, Temps& temps) {
    const DownloadItem& item = items_[index];
    const std::string name =
        plan.mirrored ? mirrored_[index].name : DownloadEngine::sanitize_filename(item.sku);
    const std::string candidate = join_path(output_dir_, name + url_extension(item.url));
    // A body of another kind than the kept ones is converted: its file is the JPEG.
    source.convert = !has_allowed_extension(candidate);
    source.unnumbered = settings_.jpeg_names ? join_path(output_dir_, name + ".jpg")
                        : source.convert     ? std::string(path_stem(candidate)) + ".jpg"
                                             : candidate;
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
            const std::string ext = settings_.jpeg_names ? std::string(".jpg")
                                    : copy_of.empty()    ? picture_name_extension(piece)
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

}  // namespace kestrova
