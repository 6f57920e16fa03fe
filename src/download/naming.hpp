#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/download_item.hpp"

namespace kestrova {

// The unique-name rule for the files of one run. A run may name thousands of items after one
// SKU; probing "_1", "_2", ... from the start for each of them would cost a number of look-ups
// that grows with the square of the items. So each candidate path remembers the lowest number
// that may still be free, and probing goes on from there. Only a deletion can free a number
// below it again, and the run deletes nothing under a final name: its files get their names
// only once whole (WholeFile). The names are therefore those that probing from "_1" gives, as
// long as nobody else deletes files in the folder during the run.
class RunNames {
  public:
    // `path` when nothing exists there, else the first free "{stem}_{n}{ext}", each cut to
    // fit a file name (numbered_path). A path that holds a NUL byte throws OsError(EINVAL).
    std::string unique_path(const std::string& path);

    // A new run: every number may be free again.
    void clear() { next_.clear(); }

  private:
    // Candidate path -> lowest number that may be free (0 stands for the candidate itself);
    // a path not in it has never been found taken.
    std::unordered_map<std::string, unsigned long> next_;
};

// An item's name in a folder that mirrors its table.
struct MirroredName {
    std::string name;       // the cleaned SKU
    std::string candidate;  // the folder, the cleaned SKU and the URL's extension
    std::string path;       // where the item's file is, converted or not
    // The SKU under which a run of a retry list gives the item this same path.
    std::string retry_sku;
};

// The names of `items` in `folder` when the folder mirrors the table: each item's final name
// (the candidate, or its stem with ".jpg" when it is converted), numbered "_1", "_2", ... by the
// earlier rows with the same final name, whether or not they are saved, and never by files
// that happen to be in the folder; a number a row of the table spells out itself is passed
// over. Each name fits a file name.
std::vector<MirroredName> mirror_names(const std::vector<DownloadItem>& items,
                                       const std::string& folder);

// The extension a saved file takes over from its URL: the allowed extension, lower-cased, of
// the URL's text before its first "?" (a "#" fragment is not removed), or "" when none.
std::string url_extension(std::string_view url);

// `value` in fixed notation with one digit after the point, correctly rounded from the exact
// binary value (an exact tie goes to the even digit: 6.25 -> "6.2"), independent of the locale.
std::string format_percent(double value);

}  // namespace kestrova
