#include "input/xml_text.hpp"

#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace kestrova {

namespace {

// The SAX parser aborts the whole process (a library assertion) on a character reference
// beyond Unicode and on a comment cut short, so such parts are refused before it sees them.
// Both are malformed XML anyway.
void check_parser_hazards(std::string_view text) {
    for (std::size_t pos = text.find("&#"); pos != std::string_view::npos;
         pos = text.find("&#", pos + 2)) {
        std::size_t i = pos + 2;
        const bool hex = i < text.size() && text[i] == 'x';
        if (hex)
            ++i;
        const std::size_t digits_start = i;
        std::uint32_t value = 0;
        while (i < text.size() && value <= 0x10FFFF) {
            const char c = text[i];
            int d = -1;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (hex && c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F')
                d = c - 'A' + 10;
            if (d < 0)
                break;
            value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
            ++i;
        }
        const bool valid = i > digits_start && i < text.size() && text[i] == ';' &&
                           value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF);
        if (!valid)
            throw std::runtime_error("工作簿内容损坏: 无效的字符引用");
    }
    // Comments are found by their '!', which is rare; '<' is on every tag.
    for (std::size_t bang = text.find('!'); bang != std::string_view::npos;) {
        if (bang == 0 || text[bang - 1] != '<' || text.substr(bang + 1, 2) != "--") {
            bang = text.find('!', bang + 1);
            continue;
        }
        const std::size_t end = text.find("-->", bang + 3);
        if (end == std::string_view::npos)
            throw std::runtime_error("工作簿内容损坏: 注释没有结束");
        bang = text.find('!', end + 3);
    }
}

}  // namespace

char* XmlText::prepare(std::size_t size) {
    const std::size_t need = size + 2 + kPad;
    if (need > capacity_) {
        data_.reset();
        data_ = std::make_unique_for_overwrite<char[]>(need);
        capacity_ = need;
    }
    size_ = 0;
    return data_.get();
}

void XmlText::finish(std::size_t size) {
    check_parser_hazards(std::string_view(data_.get(), size));
    data_[size] = '\0';
    data_[size + 1] = '<';
    std::memset(data_.get() + size + 2, '!', kPad);
    size_ = size + 2;
}

void XmlText::release() {
    data_.reset();
    capacity_ = size_ = 0;
}

}  // namespace kestrova
