#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "input/data_parser.hpp"
#include "input/sheet/grid_axis.hpp"
#include "input/sheet/picture_placement.hpp"
#include "support/temp_dir.hpp"

using namespace kestrova;

namespace {

constexpr std::int64_t kPixel = 9525;  // EMU

std::int64_t px(std::int64_t n) {
    return n * kPixel;
}

}  // namespace

// Rows of 20 pixels (15 points) but row 5 of 60 pixels, row 6 of 10 and row 8 hidden; columns of
// 64 pixels. Each case is a picture's box in pixels from the top of row `row` and the left of
// column B.
TEST(PicturePlacement, TheCellHoldingTheLargestPartOfThePicture) {
    SheetGeometry g;
    g.set_row_height(5, 45);
    g.set_row_height(6, 7.5);
    g.set_row_height(8, 0);
    struct Case {
        const char* what;
        std::uint32_t row;
        std::int64_t dy, height, dx, width;
        PictureCell expected;
    };
    const Case cases[] = {
        {"two rows tall, anchored at its row", 1, 0, 40, 0, 40, {1, 1}},
        {"hanging a third over the row below", 1, 0, 30, 0, 40, {1, 1}},
        {"mostly over the row below", 1, 5, 32, 0, 40, {2, 1}},
        {"dragged a quarter above its row", 2, -5, 20, 0, 40, {2, 1}},
        {"dragged half above its row: the upper row", 2, -10, 20, 0, 40, {1, 1}},
        {"over three rows, most in the middle", 1, 15, 35, 0, 40, {2, 1}},
        {"into a taller row", 4, 5, 40, 0, 40, {5, 1}},
        {"a tall row's part against a short row's whole", 5, 50, 25, 0, 40, {5, 1}},
        {"over short, hidden and full rows: the first full one", 6, 0, 70, 0, 40, {7, 1}},
        {"starting at a hidden row", 8, 0, 20, 0, 40, {9, 1}},
        {"half in the next column: the left one", 1, 0, 20, 32, 64, {1, 1}},
        {"mostly in the next column", 1, 0, 20, 33, 64, {1, 2}},
        {"no height: the row at its edge", 3, 4, 0, 0, 40, {3, 1}},
        {"edges given bottom first", 1, 40, -40, 0, 40, {1, 1}},
        {"above the sheet's top", 0, -30, 40, 0, 40, {0, 1}},
    };
    for (const Case& c : cases) {
        const std::int64_t top = g.row_top(c.row) + px(c.dy);
        const std::int64_t left = g.column_left(1) + px(c.dx);
        const PictureCell got = place_picture(g, left, top, left + px(c.width), top + px(c.height));
        EXPECT_EQ(got.row, c.expected.row) << c.what;
        EXPECT_EQ(got.col, c.expected.col) << c.what;
    }
}

// The axis's runs, painted over one another in any order, answer as a plain list of sizes does.
TEST(PicturePlacement, AxisAnswersAsAListOfSizes) {
    std::mt19937 random(29);
    for (int round = 0; round < 20; ++round) {
        constexpr std::uint32_t kCount = 60;
        const std::int64_t fallback = random() % 4;
        GridAxis axis(kCount, 0);
        std::vector<std::int64_t> sizes(kCount, fallback);
        for (int k = 0; k < 12; ++k) {
            std::uint32_t first = random() % kCount;
            std::uint32_t last = first + random() % (round % 2 == 0 ? 3 : 20);
            if (round % 3 == 0) {  // in order, as a sheet's rows come
                first = k * 5;
                last = first + random() % 4;
            }
            const std::int64_t size = random() % 4;
            axis.set(first, last, size);
            for (std::uint32_t i = first; i <= last && i < kCount; ++i)
                sizes[i] = size;
            if (k == 6)
                axis.start(kCount);  // settings after a question are taken as well
        }
        axis.set_default(fallback);
        std::int64_t edge = 0;
        for (std::uint32_t i = 0; i < kCount; ++i) {
            ASSERT_EQ(axis.start(i), edge) << round << " " << i;
            edge += sizes[i];
        }
        ASSERT_EQ(axis.start(kCount), edge);
        for (std::uint32_t a = 0; a < kCount; ++a) {
            for (std::uint32_t b = a; b < kCount; ++b) {
                std::uint32_t best = a;
                for (std::uint32_t i = a; i <= b; ++i)
                    best = sizes[i] > sizes[best] ? i : best;
                ASSERT_EQ(axis.largest(a, b), std::make_pair(best, sizes[best]))
                    << round << " " << a << ".." << b;
            }
        }
    }
}

// Pictures of 40 by 40 pixels added at B2, B3 and B4 over rows of 20 pixels each hang over the
// next row: each still goes to its own row's SKU.
TEST(PicturePlacement, PicturesHangingOverTheNextRowStayWithTheirOwn) {
    const auto pic = [](const char* part, const char* sku, std::uint32_t row) {
        return DownloadItem{part, sku, ItemSource::Picture, row};
    };
    EXPECT_EQ(
        DataParser::parse_file(test::data_path("input/fixtures/openpyxl_hanging_pictures.xlsx")),
        (std::vector<DownloadItem>{pic("xl/media/image1.png", "HP-1", 2),
                                   pic("xl/media/image2.png", "HP-2", 3),
                                   pic("xl/media/image3.png", "HP-3", 4)}));
}
