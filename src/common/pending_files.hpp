#pragma once

#include <sys/stat.h>

#include <mutex>
#include <set>
#include <string>
#include <unordered_map>

#include "common/file_ops.hpp"

namespace kestrova {

// A file reopened by `PendingFiles::reopen`, and what fstat said of it.
struct ReopenedFile {
    UniqueFd fd;
    struct stat st {};
};

// The files the program is writing at this moment: the temporary files of WholeFile. When the
// window closes during a run the process ends without waiting for the worker; `abandon` then
// removes every such file so that nothing half-written is left in the user's folder, and
// refuses new ones from then on.
//
// It also remembers which file each name the run wrote holds (device and inode, of the file and
// of its folder), since the output folder may be shared with others: a later step reopens the
// run's own file with `reopen` and never follows a link or reads a file swapped in at its name.
// On file systems without stable inode numbers only the link rule applies.
class PendingFiles {
  public:
    static PendingFiles& instance();

    // The file just created at `path` (open at `fd`, in the folder open at `folder_fd`) is being
    // written. Throws OsError(ECANCELED) once abandoned: the caller then removes it.
    void add(const std::string& path, int fd, int folder_fd);

    // The file at `from` is now whole and named `to`: it is no longer removed by abandon(), and
    // `to` is known as the run's own.
    void moved(const std::string& from, const std::string& to);

    // The file at `path` is gone: neither removed by abandon() nor known any more.
    void release(const std::string& path);

    // Opens the regular file at `path` for reading, without following a link at its name, and
    // checks that it is still the file created there (a name never created here is only opened
    // without following a link). A file that is not the one created, or a link, fails as a
    // missing file does (ENOENT); a folder with EISDIR, anything else that is not a regular
    // file with EINVAL. Throws OsError.
    ReopenedFile reopen(const std::string& path);

    // A new run: the files earlier runs created are not reopened any more, so what identifies
    // them can go instead of staying for the life of the program.
    void forget_created();

    // Removes every registered file and refuses new ones. Safe from any thread.
    void abandon();

  private:
    std::mutex mutex_;
    struct Identity {
        dev_t dev = 0;
        ino_t ino = 0;
        dev_t folder_dev = 0;
        ino_t folder_ino = 0;
    };

    std::set<std::string> paths_;
    std::unordered_map<std::string, Identity> created_;
    bool abandoned_ = false;
};

}  // namespace kestrova
