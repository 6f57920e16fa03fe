#include "download/reserved_names.hpp"

#include <cerrno>
#include <unordered_map>
#include <unordered_set>

#include "common/file_ops.hpp"

namespace kestrova {

std::vector<std::string> reserve_names(const std::vector<std::string>& wanted) {
    std::vector<std::string> out;
    out.reserve(wanted.size());
    // Wanted path -> the lowest number that may still be free, so that thousands of items
    // under one SKU do not probe every earlier number again; and every path given so far.
    std::unordered_map<std::string, unsigned long> next;
    std::unordered_set<std::string> given;
    for (const std::string& path : wanted) {
        if (path.find('\0') != std::string::npos)
            throw OsError(EINVAL, path);
        unsigned long& n = next[path];
        std::string candidate = numbered_path(path, n);
        while (given.contains(candidate) || path_exists(candidate))
            candidate = numbered_path(path, ++n);
        given.insert(candidate);
        out.push_back(std::move(candidate));
        ++n;
    }
    return out;
}

}  // namespace kestrova
