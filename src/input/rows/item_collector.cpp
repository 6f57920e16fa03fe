#include "input/rows/item_collector.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "common/text.hpp"
#include "input/columns/column_name.hpp"

namespace kestrova {

namespace {

RowView view_of(const std::array<std::string_view, kDetectColumns>& cells, const TableRow& row) {
    return RowView(cells.begin(), cells.begin() + static_cast<long>(row.width));
}

// Whether a row holds anything a user put there, in the columns that are ever read.
bool holds_text(const TableRow& row) {
    for (std::size_t c = 0; c < row.width; ++c) {
        if (!trim(row.cells[c]).empty() || !row.links[c].empty())
            return true;
    }
    return !row.pictures.empty();
}

}  // namespace

void ItemCollector::row(const TableRow& row) {
    if (decided_) {
        take(row);
        return;
    }
    TableRow& head = head_.emplace_back(row);
    if (!stable_) {
        for (std::size_t c = 0; c < head.width; ++c) {
            head.cells[c] = copies_.emplace_back(head.cells[c]);
            if (!head.links[c].empty())
                head.links[c] = copies_.emplace_back(head.links[c]);
        }
        for (auto& picture : head.pictures)
            picture.second = copies_.emplace_back(picture.second);
    }
    if (head_.size() == kHeadRows)
        decide();
}

void ItemCollector::restart() {
    head_.clear();
    copies_.clear();
    first_use_.clear();
    items_.clear();
    read_ = {};
    decided_ = false;
}

void ItemCollector::table_end() {
    if (!decided_ && !head_.empty())
        decide();
    std::vector<std::uint32_t>().swap(first_use_);
}

TableRead ItemCollector::finish() {
    end();
    read_.items = std::move(items_);
    if (!read_.items.empty())
        read_.columns.source = read_.items.front().source;
    else if (wants_links())
        read_.columns.source = ItemSource::Link;
    return std::move(read_);
}

void ItemCollector::decide() {
    std::vector<RowView> rows;
    std::vector<RowLinks> links;
    for (const TableRow& h : head_) {
        rows.push_back(view_of(h.cells, h));
        if (wants_links()) {
            RowLinks& l = links.emplace_back(RowLinks{view_of(h.links, h), {}});
            for (const auto& picture : h.pictures)
                l.pictures.set(picture.first);
        }
    }
    cols_ = detect_columns(rows, links);
    std::size_t width = 0;
    for (const TableRow& h : head_)
        width = std::max(width, h.width);
    if (chosen_.url)
        cols_.url = named_column(*chosen_.url, rows.front(), width);
    if (chosen_.sku)
        cols_.sku = named_column(*chosen_.sku, rows.front(), width);
    need_ = std::max(cols_.url, cols_.sku);
    decided_ = true;
    const bool header = head_.front().far_header || has_header(rows.front());
    ColumnChoice& choice = read_.columns;
    choice.url = cols_.url;
    choice.sku = cols_.sku;
    choice.header = header;
    if (header) {
        const TableRow& first = head_.front();
        choice.url_header = std::string(trim(first.cells[cols_.url]));
        choice.sku_header = std::string(trim(first.cells[cols_.sku]));
    }
    for (std::size_t r = header ? 1 : 0; r < head_.size(); ++r)
        take(head_[r]);
    std::vector<TableRow>().swap(head_);
    std::deque<std::string>().swap(copies_);
}

void ItemCollector::take(const TableRow& row) {
    const std::string_view sku = trim(row.cells[cols_.sku]);
    const std::string_view link = row.links[cols_.url];
    const std::string_view url = link.empty() ? trim(row.cells[cols_.url]) : link;
    const auto picture = std::find_if(row.pictures.begin(), row.pictures.end(),
                                      [&](const auto& p) { return p.first == cols_.url; });
    const bool has_picture = picture != row.pictures.end();
    if (row.width <= need_ || sku.empty()) {
        skip(row, has_picture ? picture->second : url);
        return;
    }
    if (has_picture) {
        // Each picture of the cell is an item of its own, all named by the row's SKU.
        std::size_t count = 0;
        for (const auto& [col, part] : row.pictures) {
            if (col != cols_.url)
                continue;
            if (++count > kMaxCellPictures) {
                ++read_.ignored_pictures;
                continue;
            }
            const auto use = static_cast<std::uint32_t>(1 + items_.size() * 2);
            DownloadItem& item = items_.emplace_back();
            item.url = SharedText(std::string(part));
            item.sku = text(sku, row.keys[cols_.sku], use + 1);
            item.source = ItemSource::Picture;
            item.row = row.number;
        }
        return;
    }
    if (url.empty() || !starts_with_http_scheme(url)) {
        skip(row, url);
        return;
    }
    const auto use = static_cast<std::uint32_t>(1 + items_.size() * 2);
    DownloadItem& item = items_.emplace_back();
    item.row = row.number;
    if (link.empty()) {
        item.url = text(url, row.keys[cols_.url], use);
    } else {
        item.url = SharedText(std::string(link));
        item.source = ItemSource::Link;
    }
    item.sku = text(sku, row.keys[cols_.sku], use + 1);
}

void ItemCollector::skip(const TableRow& row, std::string_view url) {
    if (!holds_text(row))
        return;
    read_.skipped.push_back(
        SkippedRow{row.number, std::string(url), std::string(trim(row.cells[cols_.sku]))});
}

SharedText ItemCollector::text(std::string_view cell, std::uint32_t key, std::uint32_t use) {
    if (key == kNoKey)
        return SharedText(std::string(cell));
    if (key >= first_use_.size())
        first_use_.resize(std::max<std::size_t>(std::size_t{key} + 1, first_use_.size() * 2));
    const std::uint32_t first = first_use_[key];
    if (first == 0) {
        first_use_[key] = use;
        return SharedText(std::string(cell));
    }
    DownloadItem& owner = items_[(first - 1) / 2];
    SharedText& copy = (first - 1) % 2 ? owner.sku : owner.url;
    copy.share();
    return copy;
}

}  // namespace kestrova
