#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace kestrova {

// An owned object of the container library, released with it.
struct GObjectUnref {
    void operator()(void* object) const;
};
using GObjectPtr = std::unique_ptr<void, GObjectUnref>;

// The workbook stream of a binary workbook (an OLE2 compound file), opened for reading in
// pieces. Throws std::exception with the cause's text: the file cannot be opened, is no
// compound file, holds a password-protected package, an older workbook or no workbook.
class WorkbookStream {
  public:
    explicit WorkbookStream(const std::string& path);

    std::uint64_t size() const { return size_; }
    // Reads `n` bytes at `at` into `out`; throws when the stream cannot give them.
    void read(std::uint64_t at, char* out, std::size_t n) const;

  private:
    GObjectPtr file_;
    GObjectPtr ole_;
    GObjectPtr stream_;
    std::uint64_t size_ = 0;
};

}  // namespace kestrova
