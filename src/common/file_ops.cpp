/*
 * Wraps the POSIX calls that look up, open, read, write and remove files, and builds numbered file
 * names. read_whole_file opens through open_regular_file and drains the descriptor with
 * read_to_end. Reads and writes interrupted by a signal are tried again, and their other failures
 * are thrown as an OsError made from errno. numbered_path works on text alone and touches no file.
 */
#include "common/file_ops.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "common/path_ext.hpp"
#include "common/text.hpp"

namespace kestrova {

OsError::OsError(int err, std::string_view path)
    : std::runtime_error(std::string(std::strerror(err)) + ": '" + std::string(path) + "'"),
      code_(err) {}

std::string OsError::cause() const {
    return std::strerror(code_);
}

bool path_exists(const std::string& path) {
    struct stat st {};
    // lstat does not follow links, so a link whose target is gone still counts as existing. Any
    // failure gives false, also a folder that may not be searched.
    return ::lstat(path.c_str(), &st) == 0;
}

std::string numbered_path(std::string_view path, unsigned long n) {
    const std::string_view name = last_component(path);
    const std::string_view folder = path.substr(0, path.size() - name.size());
    const std::string_view ext = path_extension(name);
    const std::string_view stem = name.substr(0, name.size() - ext.size());
    // Built by appending only: GCC 12 at -O3 takes the inserts of `"_" + std::string` for
    // overlapping copies (-Wrestrict).
    std::string tail;
    if (n != 0) {
        tail += '_';
        tail += std::to_string(n);
    }
    tail += ext;
    std::string out(folder);
    if (tail.size() < kMaxNameBytes) {
        // The tail "_1.jpg" takes 6 bytes, which leaves at most 249 for the stem.
        out += first_bytes(stem, kMaxNameBytes - tail.size());
        out += tail;
    } else {
        // Only a SKU with a long dotted tail gets here: the number still goes in.
        std::string whole(stem);
        whole += tail;
        // The cut takes the end of the name: after a 10-byte stem "_1" survives and the extension
        // is shortened.
        out += first_bytes(whole, kMaxNameBytes);
    }
    return out;
}

void write_all(int fd, const void* data, std::size_t size, const std::string& path) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            // The signal came before any byte was written, so the same range is tried again.
            if (errno == EINTR)
                continue;
            throw OsError(errno, path);
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
}

std::string read_to_end(int fd, std::size_t expected, const std::string& path) {
    std::string data;
    // Only a reservation: a file that has grown or shrunk since it was measured is still read to
    // its real end.
    data.reserve(expected);
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            data.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            throw OsError(errno, path);
        }
    }
    return data;
}

UniqueFd open_regular_file(const std::string& path) {
    // Non-blocking, so that opening a pipe without a writer does not wait for one.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd)
        throw OsError(errno, path);
    struct stat st {};
    // Asks about the opened descriptor, not the path, which could name another file by now.
    if (::fstat(fd.get(), &st) != 0)
        throw OsError(errno, path);
    if (!S_ISREG(st.st_mode))
        throw OsError(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, path);
    return fd;
}

std::string read_whole_file(const std::string& path) {
    const UniqueFd fd = open_regular_file(path);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        throw OsError(errno, path);
    return read_to_end(fd.get(), static_cast<std::size_t>(st.st_size), path);
}

void remove_file(const std::string& path) {
    // A file already gone counts as removed, so callers need not check first.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        throw OsError(errno, path);
}

}  // namespace kestrova
