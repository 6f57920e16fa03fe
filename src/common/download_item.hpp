#pragma once

#include <string>

namespace kestrova {

// One usable row of the product table: an http(s) URL and the SKU that names the file.
struct DownloadItem {
    std::string url;
    std::string sku;

    bool operator==(const DownloadItem&) const = default;
};

}  // namespace kestrova
