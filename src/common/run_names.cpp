#include "common/run_names.hpp"

#include <cerrno>

#include "common/file_ops.hpp"

namespace kestrova {

std::string RunNames::unique_path(const std::string& path) {
    // No file name can hold a NUL byte (a SKU may): the system would see only the text before
    // it, so every numbered name would look taken once that prefix exists. Refuse it instead.
    if (path.find('\0') != std::string::npos)
        throw OsError(EINVAL, path.substr(0, path.find('\0')));
    auto it = next_.find(path);
    if (it == next_.end()) {
        // Most names are asked for once: a name is remembered only from its first collision.
        std::string fitted = numbered_path(path, 0);
        if (!path_exists(fitted))
            return fitted;
        it = next_.emplace(path, 1).first;
    }
    unsigned long& next = it->second;
    for (;; ++next) {
        std::string candidate = numbered_path(path, next);
        if (!path_exists(candidate))
            return candidate;
    }
}

}  // namespace kestrova
