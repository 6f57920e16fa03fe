#include "download/results_archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <exception>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "common/file_ops.hpp"
#include "common/local_time.hpp"
#include "common/path_ext.hpp"
#include "common/pending_files.hpp"
#include "common/run_names.hpp"
#include "common/unique_fd.hpp"
#include "common/whole_file.hpp"

namespace kestrova {
namespace {

// Members are copied in large blocks: images can be many megabytes, and one read and one write
// per megabyte keeps the copy close to the disk's speed while memory stays flat.
constexpr std::size_t kCopyBlock = std::size_t{1} << 20;

struct ArchiveFree {
    void operator()(archive* a) const { archive_write_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveFree>;

struct EntryFree {
    void operator()(archive_entry* e) const { archive_entry_free(e); }
};
using EntryPtr = std::unique_ptr<archive_entry, EntryFree>;

// An error of the writer, with the system's text when the writer recorded one.
[[noreturn]] void throw_archive_error(archive* a, const std::string& archive_path) {
    const int err = archive_errno(a);
    if (err > 0)
        throw OsError(err, archive_path);
    const char* text = archive_error_string(a);
    throw std::runtime_error(std::string(text ? text : "ZIP write error") + ": '" + archive_path +
                             "'");
}

void check(archive* a, int rc, const std::string& archive_path) {
    if (rc < ARCHIVE_WARN)
        throw_archive_error(a, archive_path);
}

// The entry name: the member's path relative to `folder`, with '/' between components.
std::string entry_name(const std::string& folder, const std::string& path) {
    std::string rel;
    if (folder.empty()) {
        rel = path;
    } else if (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
               (is_path_separator(folder.back()) || is_path_separator(path[folder.size()]))) {
        rel = path.substr(folder.size());
    } else {
        namespace fs = std::filesystem;
        const fs::path r = fs::path(path).lexically_normal().lexically_relative(
            fs::path(folder).lexically_normal());
        const std::string s = r.generic_string();
        rel =
            (s.empty() || s == "." || s.starts_with("..")) ? std::string(last_component(path)) : s;
    }
    const auto first = rel.find_first_not_of("/\\");
    rel.erase(0, first == std::string::npos ? rel.size() : first);
    for (char& c : rel) {
        if (c == '\\')
            c = '/';
    }
    return rel;
}

// Where the archive's bytes go. Normally straight to the file, unbuffered, so that `written` is
// the exact file offset at every entry boundary; while `capturing`, into memory instead.
struct Output {
    int fd = -1;
    std::uint64_t written = 0;
    bool capturing = false;
    std::string captured;
    std::uint64_t entry_start = 0;  // file offset of the current entry's local header
    bool in_entry = false;          // a header is written and its data not yet complete
};

la_ssize_t write_output(archive* a, void* client, const void* data, size_t size) {
    auto* out = static_cast<Output*>(client);
    if (out->capturing) {
        out->captured.append(static_cast<const char*>(data), size);
        return static_cast<la_ssize_t>(size);
    }
    const char* p = static_cast<const char*>(data);
    std::size_t left = size;
    while (left > 0) {
        const ssize_t n = ::write(out->fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            archive_set_error(a, errno, "Write error");
            return -1;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    out->written += size;
    return static_cast<la_ssize_t>(size);
}

std::uint64_t get_le(const std::string& b, std::size_t at, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
    return v;
}

void put_le(std::string& b, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i, v >>= 8)
        b += static_cast<char>(v & 0xFF);
}

constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kEnd64Sig = 0x06064b50;
constexpr std::uint32_t kLocator64Sig = 0x07064b50;

// The central directory without its last record, taken from the writer's closing output
// `tail` (which starts at file offset `base`); empty when the output is not as expected.
std::optional<std::pair<std::string, std::uint64_t>> central_without_last(const std::string& tail,
                                                                          std::uint64_t base) {
    if (tail.size() < 22 || get_le(tail, tail.size() - 22, 4) != kEndSig)
        return std::nullopt;
    const std::size_t end = tail.size() - 22;
    std::uint64_t count = get_le(tail, end + 10, 2);
    std::uint64_t size = get_le(tail, end + 12, 4);
    std::uint64_t offset = get_le(tail, end + 16, 4);
    if (end >= 20 && get_le(tail, end - 20, 4) == kLocator64Sig) {
        const std::uint64_t at64 = get_le(tail, end - 20 + 8, 8);
        if (at64 < base || at64 - base + 56 > tail.size() ||
            get_le(tail, at64 - base, 4) != kEnd64Sig)
            return std::nullopt;
        count = get_le(tail, at64 - base + 32, 8);
        size = get_le(tail, at64 - base + 40, 8);
        offset = get_le(tail, at64 - base + 48, 8);
    }
    if (offset < base || offset - base + size > tail.size() || count == 0)
        return std::nullopt;
    const std::string central = tail.substr(offset - base, size);
    std::size_t pos = 0, last = 0;
    std::uint64_t seen = 0;
    while (pos < central.size()) {
        if (central.size() - pos < 46 || get_le(central, pos, 4) != kCentralSig)
            return std::nullopt;
        last = pos;
        pos += 46 + get_le(central, pos + 28, 2) + get_le(central, pos + 30, 2) +
               get_le(central, pos + 32, 2);
        ++seen;
    }
    if (pos != central.size() || seen != count)
        return std::nullopt;
    return std::make_pair(central.substr(0, last), count - 1);
}

// The end records for a central directory of `count` records and `size` bytes at `offset`,
// with the ZIP64 ones when a field outgrows the classic format.
std::string end_records(std::uint64_t count, std::uint64_t size, std::uint64_t offset) {
    std::string out;
    const bool zip64 = count >= 0xFFFF || size >= 0xFFFFFFFF || offset >= 0xFFFFFFFF;
    if (zip64) {
        put_le(out, kEnd64Sig, 4);
        put_le(out, 44, 8);
        put_le(out, (3 << 8) | 45, 2);  // made by: Unix, 4.5
        put_le(out, 45, 2);
        put_le(out, 0, 4);
        put_le(out, 0, 4);
        put_le(out, count, 8);
        put_le(out, count, 8);
        put_le(out, size, 8);
        put_le(out, offset, 8);
        put_le(out, kLocator64Sig, 4);
        put_le(out, 0, 4);
        put_le(out, offset + size, 8);
        put_le(out, 1, 4);
    }
    put_le(out, kEndSig, 4);
    put_le(out, 0, 2);
    put_le(out, 0, 2);
    put_le(out, zip64 ? 0xFFFF : count, 2);
    put_le(out, zip64 ? 0xFFFF : count, 2);
    put_le(out, zip64 ? 0xFFFFFFFF : size, 4);
    put_le(out, zip64 ? 0xFFFFFFFF : offset, 4);
    put_le(out, 0, 2);
    return out;
}

// Closes an archive whose last member could not be finished: read short, or a write of it
// failed. The writer would record the part it got as a complete entry, and a reader would then
// unpack a cut-off image without a word; so its closing output is kept in memory, the unfinished
// entry is cut off the file, and the central directory is written again without it.
void close_without_last_entry(archive* a, Output& out, const std::string& archive_path) {
    out.capturing = true;
    (void)archive_write_close(a);
    out.capturing = false;
    const auto central = central_without_last(out.captured, out.written);
    if (!central) {
        // Not the layout we know: keep the writer's own ending, which is at least readable.
        write_all(out.fd, out.captured.data(), out.captured.size(), archive_path);
        return;
    }
    std::string ending = central->first;
    ending += end_records(central->second, central->first.size(), out.entry_start);
    if (::ftruncate(out.fd, static_cast<off_t>(out.entry_start)) != 0 ||
        ::lseek(out.fd, static_cast<off_t>(out.entry_start), SEEK_SET) < 0)
        throw OsError(errno, archive_path);
    write_all(out.fd, ending.data(), ending.size(), archive_path);
}

// Adds the file at `path` as one stored entry; false when it was passed over because the file
// the run saved there is gone (removed, or replaced by a link or another file). Throws on any
// other error.
bool add_member(archive* a, Output& out, const std::string& archive_path, const std::string& folder,
                const std::string& path, std::unique_ptr<char[]>& buffer) {
    ReopenedFile member;
    try {
        member = PendingFiles::instance().reopen(path);
    } catch (const OsError& e) {
        if (e.code() == ENOENT || e.code() == ENOTDIR)
            return false;
        throw;
    }
    const UniqueFd& in = member.fd;
    const struct stat& st = member.st;
    (void)::posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    EntryPtr entry(archive_entry_new());
    if (!entry)
        throw OsError(ENOMEM, path);
    const std::string name = entry_name(folder, path);
    archive_entry_set_pathname_utf8(entry.get(), name.c_str());
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), 0644);
    // The writer chooses ZIP64 from the declared size, so it must always be set.
    archive_entry_set_size(entry.get(), st.st_size);
    archive_entry_set_mtime(entry.get(), st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    out.entry_start = out.written;
    check(a, archive_write_header(a, entry.get()), archive_path);
    out.in_entry = true;

    // The writer records whatever length it was given without complaint, so a member that
    // comes up short must be caught here.
    auto remaining = static_cast<std::uint64_t>(st.st_size);
    while (remaining > 0) {
        const std::size_t want =
            remaining < kCopyBlock ? static_cast<std::size_t>(remaining) : kCopyBlock;
        const ssize_t n = ::read(in.get(), buffer.get(), want);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw OsError(errno, path);
        }
        if (n == 0)
            throw std::runtime_error("File became shorter while it was being read: '" + path + "'");
        const la_ssize_t written = archive_write_data(a, buffer.get(), static_cast<size_t>(n));
        if (written != n)
            throw_archive_error(a, archive_path);
        remaining -= static_cast<std::uint64_t>(n);
    }
    out.in_entry = false;
    check(a, archive_write_finish_entry(a), archive_path);
    return true;
}

struct ReaderFree {
    void operator()(archive* a) const { archive_read_free(a); }
};

// The number of members when the archive at `archive_path` already holds exactly what packing
// `files` would put in it: the same entry names in the same order, with the same sizes and
// times. None when it does not, or cannot be read.
std::optional<unsigned long> unchanged_members(const std::string& archive_path,
                                               const std::string& folder,
                                               const std::vector<std::string>& files) {
    struct Member {
        std::string name;
        std::int64_t size = 0;
        std::int64_t mtime = 0;
    };
    std::vector<Member> wanted;
    for (const std::string& path : files) {
        struct stat st {};
        if (!has_allowed_extension(path) || ::lstat(path.c_str(), &st) != 0)
            continue;
        if (!S_ISREG(st.st_mode))
            return std::nullopt;
        wanted.push_back({entry_name(folder, path), st.st_size, st.st_mtim.tv_sec});
    }
    const std::unique_ptr<archive, ReaderFree> a(archive_read_new());
    // The seekable reader takes the central directory, not the members' bytes.
    if (!a || archive_read_support_format_zip_seekable(a.get()) != ARCHIVE_OK ||
        archive_read_open_filename(a.get(), archive_path.c_str(), 64 * 1024) != ARCHIVE_OK)
        return std::nullopt;
    std::size_t i = 0;
    archive_entry* entry = nullptr;
    for (int rc; (rc = archive_read_next_header(a.get(), &entry)) != ARCHIVE_EOF; ++i) {
        if (rc != ARCHIVE_OK || i == wanted.size())
            return std::nullopt;
        const char* name = archive_entry_pathname_utf8(entry);
        if (!name || wanted[i].name != name || archive_entry_size(entry) != wanted[i].size ||
            archive_entry_mtime(entry) != wanted[i].mtime)
            return std::nullopt;
    }
    if (i != wanted.size())
        return std::nullopt;
    return static_cast<unsigned long>(i);
}

}  // namespace

std::optional<std::string> create_zip(const std::string& folder,
                                      const std::vector<std::string>& downloaded_files,
                                      const std::atomic<bool>& cancel_flag, const LogFn& log,
                                      const std::optional<std::string>& fixed_name) {
    std::string archive_path;
    auto report_failure = [&](const std::string& error) {
        try {
            log("压缩包创建失败: " + error);
        } catch (...) {
        }
    };
    try {
        const std::string wanted = join_path(
            folder,
            fixed_name
                ? *fixed_name
                : "images_" + format_local_time("%Y%m%d_%H%M%S", std::time(nullptr)) + ".zip");
        const auto next_name = [&] { return RunNames().unique_path(wanted); };
        archive_path = fixed_name ? wanted : next_name();
        // An archive of a fixed name that already holds every member as it is stays: a rerun
        // that changed nothing does not copy the whole batch again.
        if (fixed_name) {
            if (const auto kept = unchanged_members(archive_path, folder, downloaded_files)) {
                log("压缩包未变: " + std::string(last_component(archive_path)) + " (包含 " +
                    std::to_string(*kept) + " 个文件)");
                return archive_path;
            }
        }
        WholeFile file(archive_path);

        // Declared before the writer, which may still write through it while being freed.
        Output out;
        out.fd = file.fd();
        ArchivePtr a(archive_write_new());
        if (!a)
            throw OsError(ENOMEM, archive_path);
        check(a.get(), archive_write_set_format_zip(a.get()), archive_path);
        check(a.get(), archive_write_set_options(a.get(), "zip:compression=store"), archive_path);
        // Without it non-ASCII names are written without the UTF-8 flag and unzip tools
        // misread Chinese SKUs.
        check(a.get(), archive_write_set_options(a.get(), "zip:hdrcharset=UTF-8"), archive_path);
        // Unbuffered, so that every entry boundary is a known file offset.
        check(a.get(), archive_write_set_bytes_per_block(a.get(), 0), archive_path);
        check(a.get(), archive_write_set_bytes_in_last_block(a.get(), 1), archive_path);
        check(a.get(), archive_write_open2(a.get(), &out, nullptr, write_output, nullptr, nullptr),
              archive_path);

        auto buffer = std::make_unique<char[]>(kCopyBlock);
        unsigned long count = 0;
        bool cancelled = false;
        std::string error;
        try {
            for (const std::string& path : downloaded_files) {
                if (cancel_flag.load()) {
                    cancelled = true;
                    break;
                }
                if (!has_allowed_extension(path))
                    continue;
                if (add_member(a.get(), out, archive_path, folder, path, buffer))
                    ++count;
            }
        } catch (const std::exception& e) {
            error = e.what();
        }

        // Closing writes the central directory: also after a cancel or a failed member, so
        // that what was written so far stays a readable archive.
        std::string close_error;
        // An entry left unfinished, by a member cut short or by a write that failed (a full
        // disk), is cut off: dropping its bytes also makes room for the central directory.
        if (out.in_entry) {
            try {
                close_without_last_entry(a.get(), out, archive_path);
            } catch (const std::exception& e) {
                close_error = e.what();
            }
        } else if (archive_write_close(a.get()) != ARCHIVE_OK) {
            const int err = archive_errno(a.get());
            close_error =
                err > 0 ? OsError(err, archive_path).what()
                        : std::string(archive_error_string(a.get()) ? archive_error_string(a.get())
                                                                    : "ZIP write error");
        }
        a.reset();
        // Without its ending no reader can open the archive, and every image is still in the
        // folder: a file that only looks like the batch would mislead, so it never gets a
        // name. One that ended early is whole with the entries written before, and keeps them;
        // but it never replaces a complete archive of a fixed name.
        const bool complete = error.empty() && !cancelled;
        if (close_error.empty() && (complete || !fixed_name)) {
            try {
                if (fixed_name)
                    file.commit_replacing(WholeFile::Flush::yes);
                else
                    archive_path = file.commit(WholeFile::Flush::yes, next_name);
            } catch (const std::exception& e) {
                close_error = e.what();
            }
        }
        if (!error.empty()) {
            report_failure(error);
            return std::nullopt;
        }
        if (!close_error.empty()) {
            report_failure(close_error);
            return std::nullopt;
        }
        if (cancelled)
            return std::nullopt;
        log("已创建压缩包: " + std::string(last_component(archive_path)) + " (包含 " +
            std::to_string(count) + " 个文件)");
        return archive_path;
    } catch (const std::exception& e) {
        report_failure(e.what());
    } catch (...) {
        report_failure("unknown error");
    }
    return std::nullopt;
}

}  // namespace kestrova
