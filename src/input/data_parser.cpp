#include "input/data_parser.hpp"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <string_view>
#include <tuple>

#include "common/config.hpp"
#include "common/path_ext.hpp"
#include "common/text.hpp"
#include "input/csv_reader.hpp"
#include "input/huge_pages.hpp"
#include "input/xlsx_reader.hpp"

namespace kestrova {

namespace {

template <std::size_t N>
bool contains_any(std::string_view lower, const std::array<std::string_view, N>& words) {
    return std::any_of(words.begin(), words.end(),
                       [&](std::string_view w) { return lower.find(w) != std::string_view::npos; });
}

// One or more of [A-Za-z0-9_-], optionally followed by a single line feed that ends the cell.
bool is_code(std::string_view s) {
    if (!s.empty() && s.back() == '\n')
        s.remove_suffix(1);
    if (s.empty())
        return false;
    return std::all_of(s.begin(), s.end(), [](char ch) {
        return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
               ch == '_' || ch == '-';
    });
}

unsigned url_points(std::string_view cell, std::string_view lower) {
    unsigned p = 0;
    if (starts_with_http_scheme(cell))
        p += 3;
    for (std::string_view ext : {".jpg", ".jpeg", ".png", ".gif"}) {
        if (lower.find(ext) != std::string_view::npos) {
            p += 2;
            break;
        }
    }
    if (lower.find("http") != std::string_view::npos)
        p += 1;
    return p;
}

unsigned sku_points(std::string_view cell) {
    unsigned p = 0;
    const std::size_t n = char_count(cell);
    if (n >= 3 && n <= 50 && !starts_with_http_scheme(cell))
        p += 2;
    if (is_code(cell))
        p += 1;
    return p;
}

// Highest score, lowest column among equals.
std::size_t best_column(const std::vector<std::pair<std::size_t, unsigned>>& scores) {
    auto best = scores.front();
    for (const auto& s : scores) {
        if (s.second > best.second)
            best = s;
    }
    return best.first;
}

std::vector<DownloadItem> extract_rows(const DataParser::Rows& data) {
    std::vector<DownloadItem> items;
    if (data.empty())
        return items;
    const auto [url_col, sku_col] = DataParser::detect_columns(data);
    const std::size_t start_row = DataParser::has_header(data) ? 1 : 0;
    const std::size_t need = std::max(url_col, sku_col);
    items.reserve(data.size() - start_row);
    for (std::size_t r = start_row; r < data.size(); ++r) {
        const auto& row = data[r];
        if (row.size() > need) {
            const std::string_view url = trim(row[url_col]);
            const std::string_view sku = trim(row[sku_col]);
            if (!url.empty() && !sku.empty() && starts_with_http_scheme(url))
                items.push_back(DownloadItem{std::string(url), std::string(sku)});
        }
    }
    return items;
}

// Items are taken while the file is read: only the first six records decide the columns and
// the header, so a million-row file never has to be held as a row list. The result is what
// extract_data gives for the whole row list.
class ItemCollector : public RecordSink {
  public:
    void record(const std::vector<std::string_view>& fields) override {
        if (!decided_) {
            head_.emplace_back(fields.begin(), fields.end());
            if (head_.size() == kHeadRows)
                decide();
            return;
        }
        take(fields);
    }
    void clear() override {
        head_.clear();
        items_.clear();
        decided_ = false;
    }
    void file_size(std::size_t bytes) override { file_bytes_ = bytes; }
    std::vector<DownloadItem> finish() {
        if (!decided_ && !head_.empty())
            decide();
        return std::move(items_);
    }

  private:
    // The first row and the five sampled after it.
    static constexpr std::size_t kHeadRows = 6;

    void decide() {
        std::tie(url_col_, sku_col_) = DataParser::detect_columns(head_);
        need_ = std::max(url_col_, sku_col_);
        decided_ = true;
        // A record with a URL takes some 64 bytes or more; reserving by that guess saves the
        // copies (and the freshly touched memory) of a growing list. Capacity not used is
        // never touched.
        items_.reserve(file_bytes_ / 64);
        advise_huge_pages(items_.data(), items_.capacity() * sizeof(DownloadItem));
        for (std::size_t r = DataParser::has_header(head_) ? 1 : 0; r < head_.size(); ++r)
            take(head_[r]);
        DataParser::Rows().swap(head_);
    }
    // Fields arrive trimmed.
    template <typename Fields>
    void take(const Fields& row) {
        if (row.size() <= need_)
            return;
        const std::string_view url = row[url_col_];
        const std::string_view sku = row[sku_col_];
        if (!url.empty() && !sku.empty() && starts_with_http_scheme(url))
            items_.push_back(DownloadItem{std::string(url), std::string(sku)});
    }

    DataParser::Rows head_;
    bool decided_ = false;
    std::size_t url_col_ = 0;
    std::size_t sku_col_ = 1;
    std::size_t need_ = 1;
    std::size_t file_bytes_ = 0;
    std::vector<DownloadItem> items_;
};

}  // namespace

std::vector<DownloadItem> DataParser::parse_file(const std::string& path) {
    const std::string ext = to_lower(path_extension(path));
    if (ext == ".xlsx" || ext == ".xls")
        return _parse_excel(path);
    return _parse_csv(path);
}

std::vector<DownloadItem> DataParser::_parse_excel(const std::string& path) {
    try {
        return read_xlsx_items(path);
    } catch (const std::exception& e) {
        std::string cause = e.what();
        if (cause.empty())
            cause = "文件无法读取";
        throw ParseError("Excel文件解析失败: " + cause);
    }
}

std::vector<DownloadItem> DataParser::_parse_csv(const std::string& path) {
    ItemCollector collector;
    read_csv(path, collector);
    return collector.finish();
}

std::vector<DownloadItem> DataParser::extract_data(const Rows& data) {
    return extract_rows(data);
}

std::pair<std::size_t, std::size_t> DataParser::detect_columns(const Rows& data) {
    std::size_t url_col = 0;
    std::size_t sku_col = 1;
    if (data.empty())
        return {url_col, sku_col};

    const std::size_t ncols = std::min<std::size_t>(10, data.front().size());
    for (std::size_t c = 0; c < ncols; ++c) {
        const std::string h = to_lower(data.front()[c]);
        if (contains_any(h, Config::URL_KEYWORDS))
            url_col = c;
        if (contains_any(h, Config::SKU_KEYWORDS))
            sku_col = c;
    }

    if (data.size() >= 2) {
        std::vector<std::pair<std::size_t, unsigned>> url_scores;
        std::vector<std::pair<std::size_t, unsigned>> sku_scores;
        const std::size_t sample_end = std::min<std::size_t>(6, data.size());
        for (std::size_t c = 0; c < ncols; ++c) {
            unsigned url_score = 0;
            unsigned sku_score = 0;
            for (std::size_t r = 1; r < sample_end; ++r) {
                if (data[r].size() <= c)
                    continue;
                const std::string& cell = data[r][c];
                url_score += url_points(cell, to_lower(cell));
                sku_score += sku_points(cell);
            }
            url_scores.emplace_back(c, url_score);
            sku_scores.emplace_back(c, sku_score);
        }
        if (!url_scores.empty())
            url_col = best_column(url_scores);
        if (sku_scores.size() > 1)
            sku_col = best_column(sku_scores);
    }
    return {url_col, sku_col};
}

bool DataParser::has_header(const Rows& data) {
    if (data.empty())
        return false;
    return std::any_of(data.front().begin(), data.front().end(), [](const std::string& cell) {
        const std::string h = to_lower(cell);
        return contains_any(h, Config::URL_KEYWORDS) || contains_any(h, Config::SKU_KEYWORDS);
    });
}

}  // namespace kestrova
