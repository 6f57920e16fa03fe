#include "common/pending_files.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace kestrova {

PendingFiles& PendingFiles::instance() {
    // Never destroyed: a worker thread may still use it while the process exits.
    static PendingFiles* files = new PendingFiles();
    return *files;
}

CreatedFile PendingFiles::create(const std::string& path, int mode) {
    std::lock_guard lock(mutex_);
    if (abandoned_)
        throw OsError(ECANCELED, path);
    CreatedFile file = create_unique_file(path, mode);
    paths_.insert(file.path);
    return file;
}

void PendingFiles::release(const std::string& path) {
    std::lock_guard lock(mutex_);
    paths_.erase(path);
}

void PendingFiles::rename_over(const std::string& from, const std::string& to) {
    std::lock_guard lock(mutex_);
    if (abandoned_)
        throw OsError(ECANCELED, to);
    if (std::rename(from.c_str(), to.c_str()) != 0)
        throw OsError(errno, to);
    paths_.erase(from);
}

void PendingFiles::abandon() {
    std::lock_guard lock(mutex_);
    abandoned_ = true;
    for (const auto& p : paths_)
        ::unlink(p.c_str());
    paths_.clear();
}

}  // namespace kestrova
