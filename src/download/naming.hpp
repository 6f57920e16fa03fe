#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/download_item.hpp"
#include "common/run_names.hpp"

namespace kestrova {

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
// The same with the extension each item's name takes from its source given (`extensions[k]`
// for items[k]): a URL's (url_extension), or the one a picture's content gives it
// (picture_name_extension).
std::vector<MirroredName> mirror_names(const std::vector<DownloadItem>& items,
                                       const std::string& folder,
                                       const std::vector<std::string>& extensions);

// The extension a picture's bytes keep, from their first bytes: ".jpg", ".png" or ".gif", or
// "" for a kind that is converted to JPEG.
std::string picture_extension(std::string_view start);
// The extension of the file a picture is saved as: its own, or ".jpg" when it is converted.
std::string picture_name_extension(std::string_view start);

// The extension a saved file takes over from its URL: the allowed extension, lower-cased, of
// the URL's text before its first "?" (a "#" fragment is not removed), or "" when none.
std::string url_extension(std::string_view url);

// `value` in fixed notation with one digit after the point, correctly rounded from the exact
// binary value (an exact tie goes to the even digit: 6.25 -> "6.2"), independent of the locale.
std::string format_percent(double value);

}  // namespace kestrova
