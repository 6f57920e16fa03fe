/*
 * Checks how DataParser picks the URL and SKU columns, decides whether the first row is a header,
 * and turns the remaining rows into items. Each table in the list goes through detect_columns,
 * has_header and extract_data, so a case shows both the choice and what it does to the output. The
 * choice rests on header keywords and on scores from the cell contents of the sampled rows, with
 * column 0 for URLs and 1 for SKUs when a table is empty.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input/data_parser.hpp"
#include "input/items_in.hpp"

using namespace kestrova;
using Rows = DataParser::Rows;
using Items = std::vector<DownloadItem>;

namespace {

// Repeats whole characters: repeat("名", 50) is 50 characters but 150 bytes, so the length cases
// show that limits are counted in characters.
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

struct Case {
    const char* name;
    Rows rows;
    std::size_t url_col;
    std::size_t sku_col;
    bool header;
    Items items;
};

// Neither URL contains a header keyword, so a first row holding one is not taken for a header by
// accident.
const std::string kJpg = "https://img.example.com/p/1.jpg";
const std::string kPng = "https://img.example.com/p/2.png";

std::vector<Case> cases() {
    std::vector<Case> c;
    c.push_back({"empty table", {}, 0, 1, false, {}});
    c.push_back({"one row, no keyword: url first, sku second",
                 {{kJpg, "A-1"}},
                 0,
                 1,
                 false,
                 {{kJpg, "A-1"}}});
    c.push_back({"header row only", {{"图片链接", "SKU编码"}}, 0, 1, true, {}});
    c.push_back({"one row: header pass alone decides, last match wins",
                 {{"sku", "链接", "货号", "image"}},
                 3,
                 2,
                 true,
                 {}});
    c.push_back(
        {"one header cell holding both keyword kinds", {{"备注", "图片名称"}}, 1, 1, true, {}});
    // The header alone would give URL 0 and SKU 1; the cells below reverse it.
    c.push_back({"content scores override header keywords",
                 {{"图片", "货号"}, {"AB-1", kJpg}, {"AB-2", kPng}},
                 1,
                 0,
                 true,
                 {{kJpg, "AB-1"}, {kPng, "AB-2"}}});
    c.push_back({"equal url scores: the left column",
                 {{"sku", "主图", "详情图"}, {"A-1", kJpg, kPng}},
                 1,
                 0,
                 true,
                 {{kJpg, "A-1"}}});
    // Both choices fall on column 0 here, and no item results because its cells are not URLs.
    c.push_back({"no url points anywhere: column 0",
                 {{"x", "y"}, {"名称一号", "AB"}, {"名称二号", "CD"}},
                 0,
                 0,
                 false,
                 {}});
    {
        // A URL column at the eleventh position is never a candidate.
        Rows rows(2, Rows::value_type(11, ""));
        // Index 10 is the eleventh column. Its keyword still makes the row a header, but the URL
        // column falls back to 0, which is blank, so no item comes out.
        rows[0][10] = "url";
        rows[1][10] = kJpg;
        rows[1][3] = "A-1";
        c.push_back({"eleventh column is out of reach", rows, 0, 3, true, {}});
    }
    c.push_back({"one-cell first row without keyword keeps sku default 1",
                 {{"清单"}, {kJpg, "A-1"}, {kPng, "A-2"}},
                 0,
                 1,
                 false,
                 {{kJpg, "A-1"}, {kPng, "A-2"}}});
    // A-1 in the second column is not considered, so column 0 serves as both and the URL is
    // repeated as the SKU.
    c.push_back({"one-cell first row with sku keyword: sku is the url",
                 {{"SKU"}, {kJpg, "A-1"}},
                 0,
                 0,
                 true,
                 {{kJpg, kJpg}}});
    // Keywords match anywhere in a cell and in any letter case, so IMAGE in the path turns a data
    // row into a header.
    c.push_back({"keyword inside a url loses the first data row",
                 {{"https://x.com/IMAGE/1.jpg", "A-1"}, {kJpg, "A-2"}},
                 0,
                 1,
                 true,
                 {{kJpg, "A-2"}}});
    c.push_back({"upper-case scheme: chosen as url column, never an item",
                 {{"HTTP://X.COM/1.JPG", "A-1"}, {"Https://x.com/2.jpg", "A-2"}},
                 0,
                 1,
                 false,
                 {}});
    {
        // Rows 2-6 are sampled: the later URLs in column 2 do not count.
        Rows rows{{"名", "码", "图"}};
        // These five rows fill the whole sample. The row added after them is the seventh, so its
        // URL earns column 2 nothing.
        for (int i = 0; i < 5; ++i)
            rows.push_back({"商品名称", "SKU-" + std::to_string(i), "ftp-none"});
        rows.push_back({"商品名称", "SKU-9", kJpg});
        c.push_back({"only rows 2 to 6 are sampled", rows, 0, 1, false, {}});
    }
    c.push_back({"50 characters earn length points, 51 do not",
                 {{"a", "b", "c"}, {kJpg, repeat("名", 51), repeat("名", 50)}},
                 0,
                 2,
                 false,
                 {{kJpg, repeat("名", 50)}}});
    c.push_back({"3 characters earn length points, 2 do not",
                 {{"a", "b", "c"}, {kJpg, "商品", "商品名"}},
                 0,
                 2,
                 false,
                 {{kJpg, "商品名"}}});
    // The item's SKU is trimmed, so the line feed that was allowed while scoring is gone from the
    // result.
    c.push_back({"a code may end in one line feed, not two, not CR",
                 {{"a", "b", "c", "d"}, {kJpg, "X1\r", "X1\n\n", "X1\n"}},
                 0,
                 3,
                 false,
                 {{kJpg, "X1"}}});
    c.push_back({"rows too short for a chosen column are skipped",
                 {{"url", "sku"}, {kJpg, "A-1"}, {kPng}, {" " + kPng + " ", " A-3 "}},
                 0,
                 1,
                 true,
                 {{kJpg, "A-1"}, {kPng, "A-3"}}});
    c.push_back({"blank url or sku drops the row, equal items are kept",
                 {{"url", "sku"}, {kJpg, "A-1"}, {kJpg, "   "}, {"", "A-2"}, {kJpg, "A-1"}},
                 0,
                 1,
                 true,
                 {{kJpg, "A-1"}, {kJpg, "A-1"}}});
    return c;
}

}  // namespace

TEST(DetectColumns, TableOfCases) {
    for (const Case& k : cases()) {
        SCOPED_TRACE(k.name);
        // The pair is URL column first, then SKU column.
        EXPECT_EQ(DataParser::detect_columns(k.rows), std::make_pair(k.url_col, k.sku_col));
        EXPECT_EQ(DataParser::has_header(k.rows), k.header);
        EXPECT_EQ(without_rows(DataParser::extract_data(k.rows)), k.items);
    }
}

TEST(DetectColumns, HeaderTestLooksAtEveryCellOfTheFirstRow) {
    Rows rows(2, Rows::value_type(15, ""));
    rows[0][0] = kPng;
    rows[0][1] = "B-1";
    // Index 14 lies beyond the ten columns that can be chosen, yet the keyword there must still
    // mark the row as a header. Otherwise the row with B-1 would come out as an extra item.
    rows[0][14] = "备用链接";
    rows[1][0] = kJpg;
    rows[1][1] = "A-1";
    EXPECT_TRUE(DataParser::has_header(rows));
    EXPECT_EQ(without_rows(DataParser::extract_data(rows)), (Items{{kJpg, "A-1"}}));
}
