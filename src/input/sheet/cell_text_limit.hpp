#pragma once

#include <cstddef>
#include <string_view>

namespace kestrova {

// Counts the characters of a cell's text as it streams in. A spreadsheet cell holds at most
// kMaxChars; a longer text is no product's value but can be hundreds of megabytes from a small
// file, so a reader stops gathering it at the limit and the cell counts as holding no value.
class CellTextLimit {
  public:
    static constexpr std::size_t kMaxChars = 32767;

    void reset() { chars_ = 0; }
    // Counts `piece` (UTF-8); false once the text has passed the limit.
    bool take(std::string_view piece) {
        if (chars_ > kMaxChars)
            return false;
        for (const char c : piece)
            chars_ += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        return chars_ <= kMaxChars;
    }
    bool over() const { return chars_ > kMaxChars; }

  private:
    std::size_t chars_ = 0;
};

}  // namespace kestrova
