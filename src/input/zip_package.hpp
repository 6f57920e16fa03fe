#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "input/xml_text.hpp"

namespace kestrova {

// The parts of a ZIP package held in memory, found through its central directory. Declared
// sizes are checked against the file before anything is sized from them: a few bytes could
// claim gigabytes. Throws std::runtime_error with the cause's text.
class ZipPackage {
  public:
    // `data` must outlive the package.
    explicit ZipPackage(std::string_view data);

    // Inflates a part into `into`; false when there is no such part, or it is compressed in a
    // way not known here.
    bool read(std::string_view name, XmlText& into) const;

  private:
    struct Entry {
        std::string_view name;
        std::uint16_t method = 0;
        std::uint64_t packed = 0;
        std::uint64_t unpacked = 0;
        std::uint64_t local = 0;  // offset of the local header
    };

    const Entry* find(std::string_view name) const;

    std::string_view data_;
    std::vector<Entry> entries_;
};

}  // namespace kestrova
