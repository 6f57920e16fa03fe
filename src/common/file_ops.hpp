#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/unique_fd.hpp"

namespace kestrova {

// An operating-system failure with the system's own text, e.g.
// "No such file or directory: 'out/a.jpg'".
class OsError : public std::runtime_error {
  public:
    OsError(int err, std::string_view path);
    int code() const { return code_; }
    // The system's text alone, without the path: "Permission denied".
    std::string cause() const;

  private:
    int code_;
};

// True when anything (file, folder, link) exists at `path`.
bool path_exists(const std::string& path);

// The most bytes a file name may have (Linux counts bytes, whatever the characters).
constexpr std::size_t kMaxNameBytes = 255;

// "{stem}_{n}{ext}" by the path-extension rule: ABC.123 with n=1 gives ABC_1.123; n=0 gives the
// path itself. The last component is made to fit in kMaxNameBytes by cutting its stem at a
// character boundary, so that the number and the extension always stay.
std::string numbered_path(std::string_view path, unsigned long n);

// Writes all of `data` to `fd`, retrying short writes. Throws OsError naming `path`.
void write_all(int fd, const void* data, std::size_t size, const std::string& path);

// The regular file at `path`, open for reading. A folder fails with EISDIR and anything else
// that is not a regular file (a pipe, a device) with EINVAL: readers look at a file's start and
// then read it again from the beginning, which a pipe cannot give, and reading must never block.
// Throws OsError.
UniqueFd open_regular_file(const std::string& path);

// The whole content of the regular file at `path`, opened by open_regular_file. Throws OsError.
std::string read_whole_file(const std::string& path);

// The rest of the file open at `fd`, read to its end, `expected` bytes reserved first. Throws
// OsError naming `path`.
std::string read_to_end(int fd, std::size_t expected, const std::string& path);

// Removes the file at `path`; throws OsError unless it is already gone.
void remove_file(const std::string& path);

}  // namespace kestrova
