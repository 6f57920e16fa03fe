#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

// The shared strings: a sheet may hold hundreds of thousands, kept in one block of text.
// Escaped characters ("_x000D_") are decoded as each string is committed.
class SharedStrings {
  public:
    std::size_t size() const { return entries_.size(); }
    std::string_view operator[](std::size_t i) const {
        const Entry e = entries_[i];
        return std::string_view(text_).substr(e.at, e.size);
    }
    void reserve(std::size_t strings, std::size_t text_bytes = 0) {
        entries_.reserve(strings);
        text_.reserve(text_bytes);
    }

    // A piece of the string being read.
    void append(std::string_view piece) { text_.append(piece); }
    // The string being read is whole.
    void commit();
    // The text of the string being read so far is dropped (its next pieces are not given).
    void discard() { text_.resize(start_); }

  private:
    struct Entry {
        std::size_t at;
        std::size_t size;
    };

    std::vector<Entry> entries_;
    std::string text_;
    std::size_t start_ = 0;  // where the string being read starts in text_
};

}  // namespace kestrova
