#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "input/rows/table_rows.hpp"

namespace kestrova {

// Texts copied into blocks that never move, so that views of them stay valid.
class TextStore {
  public:
    std::string_view copy(std::string_view text);
    void clear();

  private:
    static constexpr std::size_t kBlock = 64 << 10;
    std::vector<std::unique_ptr<char[]>> blocks_;
    std::size_t used_ = 0;  // in the last block
};

// Rows of the list held until the table ends, compactly: per row its number, width and whether
// a far cell of it holds a header keyword; per kept cell that holds text, its column, text and
// key. Texts are copied when they do not stay valid by themselves.
class HeldRows {
  public:
    void add(const TableRow& row, bool copy);
    std::size_t size() const { return rows_.size(); }
    std::uint32_t number(std::size_t i) const { return rows_[i].number; }
    std::size_t width(std::size_t i) const { return rows_[i].width; }
    // Row `i` into `out`, whose links and pictures are left as they are.
    void get(std::size_t i, TableRow& out) const;
    // Forgets every row and frees the memory.
    void clear();

  private:
    struct Row {
        std::uint32_t number;
        std::uint32_t first;  // its first cell in cells_
        std::uint8_t width;
        bool far_header;
    };
    struct Cell {
        std::string_view text;
        std::uint32_t key;
        std::uint8_t col;
    };
    std::vector<Row> rows_;
    std::vector<Cell> cells_;
    TextStore texts_;
};

}  // namespace kestrova
