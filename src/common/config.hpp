#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kestrova {

// The program's fixed settings; nothing here is read from outside.
struct Config {
    static constexpr int TIMEOUT = 15;  // seconds: connect time-out and read time-out
    static constexpr int MAX_RETRIES = 3;
    static constexpr std::size_t CHUNK_SIZE = 8192;
    // Bytes: the most one item may hold, downloaded (decoded) or read for conversion and
    // compression. No product image comes near it; a hostile server or file would fill the
    // disk or the memory.
    static constexpr std::uint64_t MAX_ITEM_BYTES = 256ull * 1024 * 1024;
    static constexpr std::array<std::string_view, 4> ALLOWED_EXTENSIONS{".jpg", ".png", ".gif",
                                                                        ".jpeg"};
    static constexpr std::array<std::string_view, 6> URL_KEYWORDS{"url",  "link",  "网址",
                                                                  "链接", "image", "图片"};
    static constexpr std::array<std::string_view, 6> SKU_KEYWORDS{"sku",  "商品编码", "货号",
                                                                  "型号", "名称",     "filename"};

    // `lower_ext` must already be lower-cased (see path_extension + to_lower).
    static constexpr bool is_allowed_extension(std::string_view lower_ext) {
        for (auto e : ALLOWED_EXTENSIONS) {
            if (e == lower_ext)
                return true;
        }
        return false;
    }
};

}  // namespace kestrova
