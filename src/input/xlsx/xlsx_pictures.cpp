#include "input/xlsx/xlsx_pictures.hpp"

#include <cstdint>
#include <stdexcept>

#include "common/config.hpp"

namespace kestrova {

namespace {

std::runtime_error too_large() {
    return std::runtime_error("图片超过大小上限（256MB）");
}

}  // namespace

void XlsxPictures::read(const std::string& ref,
                        const std::function<void(std::string_view)>& piece) const {
    if (ref.empty())
        throw std::runtime_error("工作簿中图片的引用无效");
    // The declared size is only a claim; the bytes are counted as they come too.
    if (pkg_.declared_size(ref) > Config::MAX_ITEM_BYTES)
        throw too_large();
    std::uint64_t size = 0;
    const bool found = pkg_.read(ref, [&](std::string_view bytes) {
        size += bytes.size();
        if (size > Config::MAX_ITEM_BYTES)
            throw too_large();
        piece(bytes);
    });
    if (!found)
        throw std::runtime_error("工作簿中找不到图片: " + ref);
}

}  // namespace kestrova
