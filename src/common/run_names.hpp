#pragma once

#include <string>
#include <unordered_map>

namespace kestrova {

// The program's one free-name rule: a path when nothing exists there, else the first free
// "{stem}_{n}{ext}" (numbered_path). A run may name thousands of items after one SKU; probing
// "_1", "_2", ... from the start for each of them would cost a number of look-ups that grows
// with the square of the items. So each path remembers the lowest number that may still be
// free, and probing goes on from there. Only a deletion can free a number below it again, and
// a run deletes nothing under a final name: its files get their names only once whole
// (WholeFile). The names are therefore those that probing from "_1" gives, as long as nobody
// else deletes files in the folder meanwhile. A one-off look-up uses a fresh instance.
class RunNames {
  public:
    // `path` (fitted to a file name) when nothing exists there, else the first free numbered
    // one. A path that holds a NUL byte throws OsError(EINVAL).
    std::string unique_path(const std::string& path);

    // A new run: every number may be free again.
    void clear() { next_.clear(); }

  private:
    // Path -> lowest number that may be free (0 stands for the path itself); a path not in it
    // has never been found taken.
    std::unordered_map<std::string, unsigned long> next_;
};

}  // namespace kestrova
