/*
 * Each incoming row is stored while it may be needed again and goes through pass(), which gathers
 * a head until decide() fixes the columns and from then on hands rows straight to take(). take()
 * appends items or lists the row as skipped. If the table ends with events but no items,
 * take_links() sends the stored rows down the same path again, merged with the events by row
 * number. The two passes share the head, the columns and the result, so these are reset between
 * them.
 */
#include "input/rows/item_collector.hpp"

#include <algorithm>
#include <numeric>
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

// pass() reads the row as it was given, not the stored one, so take() may empty the store while
// this row is still in use.
void ItemCollector::row(const TableRow& row) {
    if (holding_)
        held_.add(row, !stable_);
    pass(row);
}

void ItemCollector::expect_rows(std::size_t rows) {
    items_.reserve(rows);  // most rows of a table give an item
}

// The address is copied because the caller's text need last only for the call. Once holding has
// stopped, events are dropped here.
void ItemCollector::link(std::uint32_t row, std::size_t col, std::string_view url) {
    if (holding_ && col < kDetectColumns && !url.empty())
        events_.push_back(Event{row, static_cast<std::uint32_t>(col), false, std::string(url)});
}

void ItemCollector::picture(std::uint32_t row, std::size_t col, std::string_view ref) {
    if (holding_ && col < kDetectColumns)
        events_.push_back(Event{row, static_cast<std::uint32_t>(col), true, std::string(ref)});
}

void ItemCollector::ignored_pictures(std::uint32_t row, std::size_t col, std::uint32_t n) {
    if (holding_ && col < kDetectColumns && n != 0)
        events_.push_back(Event{row, static_cast<std::uint32_t>(col), false, {}, n});
}

void ItemCollector::pass(const TableRow& row) {
    if (decided_) {
        take(row);
        return;
    }
    TableRow& head = head_.emplace_back(row);
    if (!stable_) {
        // The head outlives the call, so texts that do not last are copied. A deque does not move
        // its strings when it grows at the end; a vector would, and views of short strings, whose
        // characters lie inside the string object, would break.
        for (std::size_t c = 0; c < head.width; ++c)
            head.cells[c] = copies_.emplace_back(head.cells[c]);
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
    holding_ = true;
    held_.clear();
    events_.clear();
}

// Must not run before the link pass has taken its last row, since the rows of that pass are views
// into held_ and events_.
void ItemCollector::stop_holding() {
    holding_ = false;
    held_.clear();
    std::vector<Event>().swap(events_);
}

void ItemCollector::rows_end() {
    // A table shorter than the head is decided by the rows it has: whether they give items
    // by their texts is known now, before any link or picture is looked for.
    if (!decided_ && !head_.empty())
        decide();
}

void ItemCollector::table_end() {
    // Decides a short head for a reader that did not end its rows itself. It has to come before
    // the test below, because deciding may give the first items.
    rows_end();
    if (holding_ && items_.empty() && !events_.empty())
        take_links();
    stop_holding();
    std::vector<std::uint32_t>().swap(first_use_);
}

TableRead ItemCollector::finish() {
    end();
    read_.items = std::move(items_);
    // The first item's source stands for the whole list after a link pass, even if later items
    // came another way. An empty list gives Url.
    read_.columns.source =
        by_links_ && !read_.items.empty() ? read_.items.front().source : ItemSource::Url;
    return std::move(read_);
}

void ItemCollector::take_links() {
    // The pass by texts gave nothing; it stands when this one gives nothing either.
    TableRead by_texts = std::move(read_);
    // first_use_ needs no reset: a key is entered there only after an item was added, and this
    // pass runs only when there are none.
    read_ = {};
    head_.clear();
    copies_.clear();
    decided_ = false;
    by_links_ = true;
    // Taken from workbook_ because stable_ is about to become true for markup tables as well,
    // whose rows keep their own widths.
    const bool same_width = workbook_;
    stable_ = true;  // the held rows and the events live until the end

    // The sort must be stable: the pictures of a cell become items in the order given, and the
    // last of several links on a cell wins.
    std::stable_sort(events_.begin(), events_.end(),
                     [](const Event& a, const Event& b) { return a.row < b.row; });
    std::vector<std::size_t> order(held_.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return held_.number(a) < held_.number(b);
    });
    // A sheet's rows are all as wide as the sheet, which a link or picture widens.
    std::size_t width = 0;
    if (same_width) {
        for (std::size_t i = 0; i < held_.size(); ++i)
            width = std::max(width, held_.width(i));
        for (const Event& e : events_)
            width = std::max<std::size_t>(width, std::size_t{e.col} + 1);
    }

    TableRow row;
    std::size_t h = 0;
    std::size_t e = 0;
    // Merges two sorted lists by row number. Stored rows 2 and 5 with events on 2 and 3 give row 2
    // with its event, row 3 with nothing but its event, then row 5.
    while (h < order.size() || e < events_.size()) {
        const std::uint32_t number =
            h < order.size() && (e == events_.size() || held_.number(order[h]) <= events_[e].row)
                ? held_.number(order[h])
                : events_[e].row;
        // get() leaves these three alone, so without clearing them a row would keep the links and
        // pictures of the one before.
        row.links.fill({});
        row.pictures.clear();
        row.ignored_pictures.fill(0);
        if (h < order.size() && held_.number(order[h]) == number) {
            held_.get(order[h++], row);
        } else {
            row.cells.fill({});
            row.keys.fill(kNoKey);
            row.width = 0;
            row.number = number;
            row.far_header = false;
        }
        for (; e < events_.size() && events_[e].row == number; ++e) {
            const Event& ev = events_[e];
            if (ev.ignored != 0)
                row.ignored_pictures[ev.col] += ev.ignored;
            else if (ev.picture)
                row.pictures.emplace_back(ev.col, ev.text);
            else
                row.links[ev.col] = ev.text;
            // A picture in column 4 makes the row at least 5 wide; otherwise take() could find it
            // too short and skip it.
            row.width = std::max<std::size_t>(row.width, std::size_t{ev.col} + 1);
        }
        row.width = std::max(row.width, width);
        pass(row);
    }
    if (!decided_ && !head_.empty())
        decide();
    // Puts back the columns and skipped rows of the pass by texts, which were moved aside above.
    if (items_.empty())
        read_ = std::move(by_texts);
}

// Needs at least one row in head_, as the first is read without a test.
void ItemCollector::decide() {
    std::vector<RowView> rows;
    std::vector<RowLinks> links;
    for (const TableRow& h : head_) {
        rows.push_back(view_of(h.cells, h));
        if (by_links_) {
            RowLinks& l = links.emplace_back(RowLinks{view_of(h.links, h), {}});
            for (const auto& picture : h.pictures)
                l.pictures.set(picture.first);
        }
    }
    // `links` is empty in the pass by texts, so the columns are then judged by the cells alone.
    cols_ = detect_columns(rows, links);
    const bool header = head_.front().far_header || has_header(rows.front());
    // Links on the cells under an SKU header: the texts they are written on are the SKUs,
    // however the rows' contents score.
    if (by_links_ && header && cols_.url < rows.front().size() &&
        is_sku_word(rows.front()[cols_.url])) {
        const bool linked = std::any_of(head_.begin() + 1, head_.end(), [&](const TableRow& h) {
            return !h.links[cols_.url].empty();
        });
        if (linked)
            cols_.sku = cols_.url;
    }
    std::size_t width = 0;
    for (const TableRow& h : head_)
        width = std::max(width, h.width);
    // The user's columns come after detection and the SKU header rule, so they override both.
    if (chosen_.url)
        cols_.url = named_column(*chosen_.url, rows.front(), width);
    if (chosen_.sku)
        cols_.sku = named_column(*chosen_.sku, rows.front(), width);
    need_ = std::max(cols_.url, cols_.sku);
    decided_ = true;
    ColumnChoice& choice = read_.columns;
    choice.url = cols_.url;
    choice.sku = cols_.sku;
    choice.header = header;
    if (header) {
        const TableRow& first = head_.front();
        choice.url_header = std::string(trim(first.cells[cols_.url]));
        choice.sku_header = std::string(trim(first.cells[cols_.sku]));
    }
    // The head rows were gathered without being taken, so they give their items now, ahead of the
    // rows that follow.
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
    // With the columns at 1 and 3, need_ is 3 and a row of three cells is skipped, as its last
    // column is 2.
    if (row.width <= need_ || sku.empty()) {
        skip(row, has_picture ? picture->second : url);
        return;
    }
    if (has_picture) {
        // Each picture of the cell is an item of its own, all named by the row's SKU. The
        // reader may have left out the pictures past the most one cell keeps already.
        read_.ignored_pictures += row.ignored_pictures[cols_.url];
        std::size_t count = 0;
        for (const auto& [col, part] : row.pictures) {
            if (col != cols_.url)
                continue;
            // Pictures past the limit are counted instead of added, on top of those the reader
            // already left out.
            if (++count > kMaxCellPictures) {
                ++read_.ignored_pictures;
                continue;
            }
            // Must be worked out before the item is added. With three items present it is 7 for
            // the new item's URL and 8 for its SKU.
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
        // Items by URL texts win over links and pictures: nothing more of them is needed.
        if (holding_ && !by_links_)
            stop_holding();
    } else {
        item.url = SharedText(std::string(link));
        item.source = ItemSource::Link;
    }
    item.sku = text(sku, row.keys[cols_.sku], use + 1);
}

// Rows with nothing but blanks are dropped without being listed.
void ItemCollector::skip(const TableRow& row, std::string_view url) {
    if (!holds_text(row))
        return;
    read_.skipped.push_back(
        SkippedRow{row.number, std::string(url), std::string(trim(row.cells[cols_.sku]))});
}

// `use` must name a text of an item already in items_, because a later cell with the same key
// finds the first copy through it.
SharedText ItemCollector::text(std::string_view cell, std::uint32_t key, std::uint32_t use) {
    if (key == kNoKey)
        return SharedText(std::string(cell));
    // At least doubling keeps keys that rise one by one from resizing the list each time: key 8 on
    // a list of 8 makes it 16.
    if (key >= first_use_.size())
        first_use_.resize(std::max<std::size_t>(std::size_t{key} + 1, first_use_.size() * 2));
    const std::uint32_t first = first_use_[key];
    if (first == 0) {
        first_use_[key] = use;
        return SharedText(std::string(cell));
    }
    // Undoes the coding of `use`: 8 gives item 3 and an odd remainder, so its SKU; 7 gives the
    // same item's URL.
    DownloadItem& owner = items_[(first - 1) / 2];
    SharedText& copy = (first - 1) % 2 ? owner.sku : owner.url;
    copy.share();
    return copy;
}

}  // namespace kestrova
