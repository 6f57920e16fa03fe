#include "common/pending_files.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string_view>

#include "common/path_ext.hpp"

namespace kestrova {

namespace {

bool same_file(const struct stat& st, dev_t dev, ino_t ino) {
    return st.st_dev == dev && st.st_ino == ino;
}

// File systems whose inode numbers may change while the file stays the same (SMB shares,
// FAT-family media, FUSE mounts that number their files themselves). There a changed number
// proves nothing, and refusing the run's own files would lose them from the archive; opening
// through the folder without following links is the protection left.
bool inode_numbers_stable(int fd) {
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0)
        return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
        case CIFS_SUPER_MAGIC:
        case SMB2_SUPER_MAGIC:
        case SMB_SUPER_MAGIC:
        case MSDOS_SUPER_MAGIC:
        case EXFAT_SUPER_MAGIC:
        case FUSE_SUPER_MAGIC:
            return false;
        default:
            return true;
    }
}

}  // namespace

PendingFiles& PendingFiles::instance() {
    // Never destroyed: a worker thread may still use it while the process exits.
    static PendingFiles* files = new PendingFiles();
    return *files;
}

void PendingFiles::add(const std::string& path, int fd, int folder_fd) {
    std::lock_guard lock(mutex_);
    if (abandoned_)
        throw OsError(ECANCELED, path);
    paths_.insert(path);
    struct stat st {
    }, folder{};
    if (inode_numbers_stable(fd) && ::fstat(fd, &st) == 0 && ::fstat(folder_fd, &folder) == 0)
        created_[path] = Identity{st.st_dev, st.st_ino, folder.st_dev, folder.st_ino};
    else
        created_.erase(path);
}

void PendingFiles::moved(const std::string& from, const std::string& to) {
    std::lock_guard lock(mutex_);
    paths_.erase(from);
    const auto known = created_.find(from);
    if (known != created_.end()) {
        created_[to] = known->second;
        created_.erase(from);
    } else {
        created_.erase(to);
    }
}

void PendingFiles::release(const std::string& path) {
    std::lock_guard lock(mutex_);
    paths_.erase(path);
    created_.erase(path);
}

ReopenedFile PendingFiles::reopen(const std::string& path) {
    std::optional<Identity> expected;
    {
        std::lock_guard lock(mutex_);
        const auto known = created_.find(path);
        if (known != created_.end())
            expected = known->second;
    }
    const UniqueFd folder(::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder)
        throw OsError(errno, path);
    struct stat folder_st {};
    if (::fstat(folder.get(), &folder_st) != 0)
        throw OsError(errno, path);
    if (expected && !same_file(folder_st, expected->folder_dev, expected->folder_ino))
        throw OsError(ENOENT, path);
    // O_NONBLOCK so that a pipe that took the name cannot hang the run.
    ReopenedFile file{UniqueFd(::openat(folder.get(), std::string(last_component(path)).c_str(),
                                        O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW)),
                      {}};
    if (!file.fd)
        throw OsError(errno == ELOOP ? ENOENT : errno, path);
    if (::fstat(file.fd.get(), &file.st) != 0)
        throw OsError(errno, path);
    if (expected && !same_file(file.st, expected->dev, expected->ino))
        throw OsError(ENOENT, path);
    if (S_ISDIR(file.st.st_mode))
        throw OsError(EISDIR, path);
    if (!S_ISREG(file.st.st_mode))
        throw OsError(EINVAL, path);
    return file;
}

void PendingFiles::forget_created() {
    std::lock_guard lock(mutex_);
    std::unordered_map<std::string, Identity>().swap(created_);
}

void PendingFiles::abandon() {
    std::lock_guard lock(mutex_);
    abandoned_ = true;
    for (const auto& p : paths_)
        ::unlink(p.c_str());
    paths_.clear();
}

}  // namespace kestrova
