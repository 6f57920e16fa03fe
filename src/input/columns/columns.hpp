#pragma once

#include <bitset>
#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "input/table.hpp"

namespace kestrova {

// The column rules: which columns hold the URL and the SKU, and whether the first row is a
// header. They look at the first kHeadRows rows, and at their first kDetectColumns cells.

using RowView = std::vector<std::string_view>;

struct Columns {
    std::size_t url = 0;
    std::size_t sku = 1;
};

// What a row holds besides its texts, when a table is read for its links: per cell, the address
// it links to (empty for none) and whether it holds a picture.
struct RowLinks {
    RowView links;
    std::bitset<kDetectColumns> pictures;
};

// The URL and SKU columns, from the header keywords of the first row and the scores of the
// rows after it. `head` holds at most the first kHeadRows rows of the table. `links`, when
// given, holds the same rows' links and pictures: a linked cell scores URL points on its link
// and no SKU points, a cell holding a picture kPicturePoints URL points and no SKU points.
Columns detect_columns(std::span<const RowView> head, std::span<const RowLinks> links = {});

// What a picture weighs against the URL texts' 3 + 2 + 1 at most.
inline constexpr unsigned kPicturePoints = 6;

// True when the cell holds a URL or SKU keyword.
bool is_header_word(std::string_view cell);
// True when the cell holds an SKU keyword.
bool is_sku_word(std::string_view cell);

// True when a cell of the first row holds a URL or SKU keyword.
bool has_header(const RowView& first);

}  // namespace kestrova
