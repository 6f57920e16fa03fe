#pragma once

#include <zip.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kestrova {

// A ZIP package read through libzip: its parts are found by name and inflated piece by piece,
// never whole into memory. Throws std::runtime_error with the cause's text.
class ZipPackage {
  public:
    explicit ZipPackage(const std::string& path);
    ~ZipPackage();
    ZipPackage(const ZipPackage&) = delete;
    ZipPackage& operator=(const ZipPackage&) = delete;

    // The size a part declares, or 0 when there is no such part.
    std::uint64_t declared_size(std::string_view name) const;
    // The size a part takes in the package, compressed; 0 when there is no such part.
    std::uint64_t stored_size(std::string_view name) const;

    // Hands the bytes of a part to `take`, piece by piece as they are inflated; false when there
    // is no such part, or it is compressed in a way not known here. A part that does not inflate
    // to its end intact fails the whole read, after the pieces before the damage were handed on.
    // A JPEG, PNG or GIF image whose bytes pass 100 times its stored size and 1 MiB is refused
    // as it passes, with "图片数据已损坏": such images hardly deflate, and its bytes would only
    // fill the disk (BMP, TIFF and EMF may deflate far, and are not refused).
    bool read(std::string_view name, const std::function<void(std::string_view)>& take) const;

  private:
    zip_t* zip_ = nullptr;
};

}  // namespace kestrova
