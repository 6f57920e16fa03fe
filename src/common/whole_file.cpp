#include "common/whole_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <random>
#include <string_view>

#include "common/file_ops.hpp"
#include "common/path_ext.hpp"
#include "common/pending_files.hpp"
#include "common/run_names.hpp"

namespace kestrova {

namespace {

constexpr std::string_view kPrefix = ".kestrova-";
constexpr std::string_view kSuffix = ".part";
constexpr std::size_t kRandomChars = 6;
constexpr std::string_view kAlphabet =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
// Tries of a new random name; 62^6 names make a clash rare, so running out means a broken
// folder rather than bad luck.
constexpr int kNameTries = 100;

std::string random_temp_name() {
    thread_local std::mt19937_64 rng{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
    std::string name(kPrefix);
    for (std::size_t i = 0; i < kRandomChars; ++i)
        name += kAlphabet[pick(rng)];
    name += kSuffix;
    return name;
}

bool is_temp_name(std::string_view name) {
    if (name.size() != kPrefix.size() + kRandomChars + kSuffix.size() ||
        !name.starts_with(kPrefix) || !name.ends_with(kSuffix))
        return false;
    const std::string_view middle = name.substr(kPrefix.size(), kRandomChars);
    return middle.find_first_not_of(kAlphabet) == std::string_view::npos;
}

UniqueFd open_folder(const std::string& folder) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        throw OsError(errno, folder);
    return fd;
}

// renameat2 without replacing; where the file system lacks the flag, a hard link under the new
// name and the removal of the old one give the same.
int move_no_replace(int folder, const char* from, const char* to) {
    if (::renameat2(folder, from, folder, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    if (::linkat(folder, from, folder, to, 0) != 0)
        return -1;
    (void)::unlinkat(folder, from, 0);
    return 0;
}

}  // namespace

WholeFile::WholeFile(std::string final_path, int mode)
    : final_path_(std::move(final_path)), folder_(open_folder(folder_of(final_path_))) {
    const std::string folder = folder_of(final_path_);
    for (int attempt = 0; attempt < kNameTries; ++attempt) {
        std::string name = random_temp_name();
        UniqueFd fd(::openat(folder_.get(), name.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY,
                             static_cast<mode_t>(mode)));
        if (!fd) {
            if (errno == EEXIST)
                continue;
            throw OsError(errno, folder);
        }
        // Another run clearing leftovers may have locked the new file before we could, and
        // then removes it: leave that name to it and take another.
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
            continue;
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0 || st.st_nlink == 0)
            continue;
        std::string path = join_path(folder, name);
        try {
            PendingFiles::instance().add(path, fd.get(), folder_.get());
        } catch (...) {
            (void)::unlinkat(folder_.get(), name.c_str(), 0);
            throw;
        }
        temp_name_ = std::move(name);
        temp_path_ = std::move(path);
        fd_ = std::move(fd);
        return;
    }
    throw OsError(EEXIST,
                  join_path(folder, std::string(kPrefix) + "XXXXXX" + std::string(kSuffix)));
}

WholeFile::~WholeFile() {
    if (done_)
        return;
    fd_.reset();
    (void)::unlinkat(folder_.get(), temp_name_.c_str(), 0);
    PendingFiles::instance().release(temp_path_);
}

void WholeFile::write(const void* data, std::size_t size) {
    write_all(fd_.get(), data, size, final_path_);
}

void WholeFile::finish_writing(Flush flush) {
    if (flush == Flush::yes && ::fsync(fd_.get()) != 0)
        throw OsError(errno, final_path_);
    // Closing a duplicate reports the write errors that a network file system keeps until a
    // close, while the lock, which belongs to the open file and not to the descriptor, stays
    // held until the file has its name.
    UniqueFd probe(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
    if (!probe || probe.close() != 0)
        throw OsError(errno, final_path_);
}

void WholeFile::moved_to(const std::string& path) {
    done_ = true;
    PendingFiles::instance().moved(temp_path_, path);
    fd_.reset();
}

std::string WholeFile::commit(Flush flush, const std::function<std::string()>& next_name) {
    finish_writing(flush);
    std::string target = final_path_;
    for (int attempt = 0; attempt < kNameTries; ++attempt) {
        const std::string name(last_component(target));
        if (move_no_replace(folder_.get(), temp_name_.c_str(), name.c_str()) == 0) {
            moved_to(target);
            return target;
        }
        if (errno != EEXIST)
            throw OsError(errno, target);
        target = next_name ? next_name() : RunNames().unique_path(final_path_);
    }
    throw OsError(EEXIST, target);
}

void WholeFile::commit_replacing(Flush flush) {
    finish_writing(flush);
    const std::string name(last_component(final_path_));
    struct stat st {};
    if (::fstatat(folder_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISREG(st.st_mode))
            throw OsError(EEXIST, final_path_);
    } else if (errno != ENOENT) {
        throw OsError(errno, final_path_);
    }
    if (::renameat(folder_.get(), temp_name_.c_str(), folder_.get(), name.c_str()) != 0)
        throw OsError(errno, final_path_);
    moved_to(final_path_);
}

void WholeFile::discard() {
    if (done_)
        return;
    fd_.reset();
    if (::unlinkat(folder_.get(), temp_name_.c_str(), 0) != 0 && errno != ENOENT)
        throw OsError(errno, temp_path_);
    done_ = true;
    PendingFiles::instance().release(temp_path_);
}

void remove_leftover_parts(const std::string& folder) {
    const UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir)
        return;
    // The listing gets a descriptor of its own: closedir closes it.
    DIR* listing = ::fdopendir(::fcntl(dir.get(), F_DUPFD_CLOEXEC, 0));
    if (listing == nullptr)
        return;
    while (const dirent* entry = ::readdir(listing)) {
        const char* name = entry->d_name;
        if (!is_temp_name(name))
            continue;
        const UniqueFd fd(
            ::openat(dir.get(), name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
        struct stat held {
        }, named{};
        // Only a file this user made and that has no other name can be a leftover of ours: a
        // shared folder may hold another user's file of the same pattern, and a second link
        // means the bytes live on somewhere someone chose to keep them.
        if (!fd || ::fstat(fd.get(), &held) != 0 || !S_ISREG(held.st_mode) ||
            held.st_uid != ::geteuid() || held.st_nlink != 1 ||
            ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        // Locked: no run is writing it. Removed only while the name still holds that file, and
        // that file still has this one name.
        if (::fstatat(dir.get(), name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_dev == held.st_dev && named.st_ino == held.st_ino && named.st_nlink == 1)
            (void)::unlinkat(dir.get(), name, 0);
    }
    ::closedir(listing);
}

}  // namespace kestrova
