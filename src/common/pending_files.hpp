#pragma once

#include <mutex>
#include <set>
#include <string>

#include "common/file_ops.hpp"

namespace kestrova {

// The files the program is writing at this moment (an image body, a converted or recompressed
// image, an archive). When the window closes during a run the process ends without waiting for
// the worker; `abandon` then removes every such file so that no half-written file is left in
// the user's folder, and refuses to create or rename any file from then on.
class PendingFiles {
  public:
    static PendingFiles& instance();

    // create_unique_file + registration, atomically with respect to abandon().
    // Throws OsError(ECANCELED) once abandoned.
    CreatedFile create(const std::string& path, int mode = 0644);

    // The file at `path` is complete (or gone): it is no longer removed by abandon().
    void release(const std::string& path);

    // rename(from, to) unless abandoned; `from` is released. Throws OsError.
    void rename_over(const std::string& from, const std::string& to);

    // Removes every registered file and refuses new ones. Safe from any thread.
    void abandon();

  private:
    std::mutex mutex_;
    std::set<std::string> paths_;
    bool abandoned_ = false;
};

}  // namespace kestrova
