/*
 * Stores the cells that hold text in one flat list, and each row remembers only where its cells
 * begin in it. Adding a row can first copy its texts into large blocks whose addresses do not
 * change, so the stored views hold until the store is cleared. Reading a row back rebuilds its
 * full form, with empty cells where nothing was stored.
 */
#include "input/rows/held_rows.hpp"

#include <algorithm>
#include <cstring>

namespace kestrova {

std::string_view TextStore::copy(std::string_view text) {
    if (text.empty())
        return {};
    if (text.size() > kBlock / 4) {
        // A long text takes a block of its own, before the current one, which stays in use.
        auto& own = blocks_.emplace_back(std::make_unique_for_overwrite<char[]>(text.size()));
        std::memcpy(own.get(), text.data(), text.size());
        const std::string_view copied(own.get(), text.size());
        if (blocks_.size() > 1)
            std::swap(blocks_.back(), blocks_[blocks_.size() - 2]);
        else
            used_ = kBlock;  // no block to fill yet
        return copied;
    }
    // With 65,000 bytes used, a text of 600 would end past 65,536, so it opens a new block and the
    // last 536 bytes stay unused.
    if (blocks_.empty() || used_ + text.size() > kBlock) {
        blocks_.push_back(std::make_unique_for_overwrite<char[]>(kBlock));
        used_ = 0;
    }
    char* at = blocks_.back().get() + used_;
    std::memcpy(at, text.data(), text.size());
    used_ += text.size();
    return std::string_view(at, text.size());
}

void TextStore::clear() {
    std::vector<std::unique_ptr<char[]>>().swap(blocks_);
    used_ = 0;
}

void HeldRows::add(const TableRow& row, bool copy) {
    rows_.push_back(Row{row.number, static_cast<std::uint32_t>(cells_.size()),
                        static_cast<std::uint8_t>(row.width), row.far_header});
    for (std::size_t c = 0; c < row.width; ++c) {
        if (row.cells[c].empty())
            continue;
        const std::string_view text = copy ? texts_.copy(row.cells[c]) : row.cells[c];
        cells_.push_back(Cell{text, row.keys[c], static_cast<std::uint8_t>(c)});
    }
}

void HeldRows::get(std::size_t i, TableRow& out) const {
    const Row& r = rows_[i];
    out.cells.fill({});
    out.keys.fill(kNoKey);
    // A row's cells stop where the next row's begin: with `first` at 0, 2, 2 and five cells, row 1
    // has none and row 2 has cells 2 to 4.
    const std::size_t end = i + 1 < rows_.size() ? rows_[i + 1].first : cells_.size();
    for (std::size_t k = r.first; k < end; ++k) {
        out.cells[cells_[k].col] = cells_[k].text;
        out.keys[cells_[k].col] = cells_[k].key;
    }
    out.width = r.width;
    out.number = r.number;
    out.far_header = r.far_header;
}

void HeldRows::clear() {
    std::vector<Row>().swap(rows_);
    std::vector<Cell>().swap(cells_);
    texts_.clear();
}

}  // namespace kestrova
