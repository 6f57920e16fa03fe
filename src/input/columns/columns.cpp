/*
 * Guesses which columns hold the URL and the SKU. Keywords in the first row give a first choice;
 * when there are further rows, points summed over the sampled ones replace it. A cell adds to its
 * column's sums by its picture, else its link, else its text, and the highest sum wins. The
 * keyword tests at the end work on single cells and apply the same word lists, ignoring case.
 */
#include "input/columns/columns.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "common/config.hpp"
#include "common/text.hpp"
#include "input/table.hpp"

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
    // Needed because all_of is true for an empty range: an empty cell or a lone line feed would
    // otherwise pass as a code.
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

// "AB-12" gets 2 + 1 = 3, "AB 12" gets 2 because of the space, and "A1" gets 1 because it is too
// short.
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

}  // namespace

Columns detect_columns(std::span<const RowView> head, std::span<const RowLinks> links) {
    Columns cols;
    if (head.empty())
        return cols;

    // The first row's width sets the columns considered; cells further right in longer rows are
    // not looked at.
    const std::size_t ncols = std::min(kDetectColumns, head.front().size());
    for (std::size_t c = 0; c < ncols; ++c) {
        const std::string h = to_lower(head.front()[c]);
        // No break here: when several header cells match, the last one wins.
        if (contains_any(h, Config::URL_KEYWORDS))
            cols.url = c;
        if (contains_any(h, Config::SKU_KEYWORDS))
            cols.sku = c;
    }

    if (head.size() >= 2) {
        std::vector<std::pair<std::size_t, unsigned>> url_scores;
        std::vector<std::pair<std::size_t, unsigned>> sku_scores;
        const std::size_t sample_end = std::min(kHeadRows, head.size());
        for (std::size_t c = 0; c < ncols; ++c) {
            unsigned url_score = 0;
            unsigned sku_score = 0;
            // Starts at 1, as the first row may be a header and its words must not score.
            for (std::size_t r = 1; r < sample_end; ++r) {
                if (head[r].size() <= c)
                    continue;
                // The bitset index is unchecked, but c stays below kDetectColumns, its size.
                // `links` may be shorter than `head`, hence the test on r.
                if (r < links.size() && links[r].pictures[c]) {
                    url_score += kPicturePoints;
                    continue;
                }
                const std::string_view link = r < links.size() && c < links[r].links.size()
                                                  ? links[r].links[c]
                                                  : std::string_view();
                if (!link.empty()) {
                    url_score += url_points(link, to_lower(link));
                    continue;
                }
                const std::string_view cell = head[r][c];
                url_score += url_points(cell, to_lower(cell));
                sku_score += sku_points(cell);
            }
            url_scores.emplace_back(c, url_score);
            sku_scores.emplace_back(c, sku_score);
        }
        // An empty first row gives no scores, and best_column needs at least one.
        if (!url_scores.empty())
            cols.url = best_column(url_scores);
        // With a single column the SKU keeps its earlier value: 1, or 0 if the header cell holds
        // an SKU keyword.
        if (sku_scores.size() > 1)
            cols.sku = best_column(sku_scores);
    }
    return cols;
}

bool is_header_word(std::string_view cell) {
    const std::string h = to_lower(cell);
    return contains_any(h, Config::URL_KEYWORDS) || contains_any(h, Config::SKU_KEYWORDS);
}

bool is_sku_word(std::string_view cell) {
    return contains_any(to_lower(cell), Config::SKU_KEYWORDS);
}

bool has_header(const RowView& first) {
    return std::any_of(first.begin(), first.end(), is_header_word);
}

}  // namespace kestrova
