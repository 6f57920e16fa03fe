#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "common/unique_fd.hpp"

namespace kestrova {

// One file the program writes, which appears under its final name only when it is whole.
//
// It is written under a temporary name of fixed length (".kestrova-XXXXXX.part") in the final
// name's folder, held with flock while it is written, and then moved to its final name in one
// step. A kill or a full disk leaves at most a temporary file, which the next run in that folder
// removes (remove_leftover_parts); the lock keeps a live file of another run from being taken
// for a leftover. Every way out other than a commit removes the temporary file.
//
// Everything happens through a descriptor of the folder, opened once: the temporary file, the
// move and the removal all concern that one folder, whatever happens to its path meanwhile.
class WholeFile {
  public:
    // Whether the bytes reach the disk before the move: worth it for the one archive and the
    // retry list of a run, too dear for every image (a kill leaves nothing half-written either
    // way; only a power cut can).
    enum class Flush { no, yes };

    // A new temporary file for `final_path`, with permissions `mode` (less the umask).
    // Throws OsError naming the folder when it cannot be created there.
    explicit WholeFile(std::string final_path, int mode = 0644);
    ~WholeFile();
    WholeFile(const WholeFile&) = delete;
    WholeFile& operator=(const WholeFile&) = delete;

    int fd() const { return fd_.get(); }
    const std::string& final_path() const { return final_path_; }
    // The temporary file's path: the file can be read back through it before the commit.
    const std::string& temp_path() const { return temp_path_; }

    // Appends all of `data`. Throws OsError naming the final path.
    void write(const void* data, std::size_t size);

    // Moves the file to its final name without replacing anything there. When another program
    // has taken the name meanwhile, the name `next_name` gives (by default the first free
    // "{stem}_{n}{ext}" of the final path) is tried instead, and so on. Returns the path the
    // file now has.
    std::string commit(Flush flush, const std::function<std::string()>& next_name = {});

    // Moves the file to its final name, replacing the regular file there: a rewrite of a file
    // the run saved, a new retry list, an update of a mirrored folder. Anything else at the
    // name (a link, a folder) is never replaced: that fails with EEXIST.
    void commit_replacing(Flush flush);

    // Removes the temporary file now. Throws OsError when it is there and cannot be removed.
    void discard();

  private:
    // Flushes when asked and checks the writes before the move.
    void finish_writing(Flush flush);
    // After the move to `path`: the lock is let go and the file is the run's.
    void moved_to(const std::string& path);

    std::string final_path_;
    UniqueFd folder_;
    std::string temp_name_;
    std::string temp_path_;
    UniqueFd fd_;
    bool done_ = false;
};

// Removes the temporary files of WholeFile left in `folder` by runs that ended without removing
// them (a kill, a power cut): those that are regular files of the running user with a single
// link and that can be locked, so that a file another run is writing at this moment, another
// user's file and a file with a second name are never touched. Errors are ignored: a leftover
// that stays harms nothing.
void remove_leftover_parts(const std::string& folder);

}  // namespace kestrova
