/*
 * Feeds search_quality made-up size functions instead of a real encoder, then checks the qualities
 * it tries, the one it settles on and how often it asks for a size. The expected paths start at
 * 85, drop 8 when the size is above the window, rise 5 when it is below, and are held between 10
 * and 95. They end at the first size inside the window, or after 20 steps.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "imaging/quality_search.hpp"

using namespace kestrova;

namespace {

// Sizes in bytes as a function of quality.
using SizeFn = std::function<std::size_t(int)>;

// Rounds to a whole byte, so kb(79.2), 81100.8 bytes, becomes 81101.
std::size_t kb(double k) {
    return static_cast<std::size_t>(std::llround(k * 1024));
}

// Qualities missing from the map get the fallback size. With 0 as fallback, a wrong probe reads as
// below the window and sends the path upwards, away from the expected steps.
SizeFn table(std::map<int, std::size_t> sizes, std::size_t otherwise) {
    return [sizes, otherwise](int q) {
        auto it = sizes.find(q);
        return it == sizes.end() ? otherwise : it->second;
    };
}

// Pads to 20 entries, the step limit, for paths that get stuck at one quality.
std::vector<int> repeat_after(std::vector<int> head, int value) {
    while (head.size() < 20)
        head.push_back(value);
    return head;
}

struct Case {
    std::string name;
    SizeFn size;
    std::vector<int> steps;  // quality of each encoding
    int written;
};

}  // namespace

TEST(QualitySearch, FollowsTheStepsToTheEncodingItWrites) {
    // From 13 the next step would be 5, which is held at 10.
    const std::vector<int> all_down = repeat_after({85, 77, 69, 61, 53, 45, 37, 29, 21, 13}, 10);
    const std::vector<int> all_up = repeat_after({85, 90, 95}, 95);
    // Sizes jump over the window between quality 80 and 81: the search circles for ever.
    const std::vector<int> circling = {85, 77, 82, 74, 79, 84, 76, 81, 73, 78,
                                       83, 75, 80, 85, 77, 82, 74, 79, 84, 76};
    // Both window edges count as inside: 50 KB is 51,200 bytes and 80 KB is 81,920. The circling
    // path repeats after 13 steps and stops at its 20th entry, 76, though that size is still below
    // the window.
    const std::vector<Case> cases = {
        {"worked example",
         table({{85, kb(143.0)}, {77, kb(101.6)}, {69, kb(79.2)}}, 0),
         {85, 77, 69},
         69},
        {"always above", [](int) { return std::size_t{900'000}; }, all_down, 10},
        {"always below", [](int) { return std::size_t{1'000}; }, all_up, 95},
        {"above, below, within",
         table({{85, kb(90)}, {77, kb(40)}, {82, kb(60)}}, 0),
         {85, 77, 82},
         82},
        {"exactly 50 KB", table({{85, 51'200}}, 0), {85}, 85},
        {"exactly 80 KB", table({{85, 81'920}}, 0), {85}, 85},
        {"one byte over 80 KB", table({{85, 81'921}}, 60'000), {85, 77}, 77},
        {"one byte under 50 KB", table({{85, 51'199}}, 60'000), {85, 90}, 90},
        {"jumps over the window", [](int q) { return q <= 80 ? kb(49) : kb(81); }, circling, 76},
    };
    for (const Case& c : cases) {
        const QualitySearchResult r = search_quality(c.size, 50, 80);
        EXPECT_EQ(r.steps, c.steps) << c.name;
        EXPECT_EQ(r.quality, c.written) << c.name;
    }
}

TEST(QualitySearch, EncodesEachQualityOnce) {
    struct Pinned {
        std::size_t size;
        std::vector<int> encoded;
    };
    const std::vector<Pinned> cases = {
        {900'000, {85, 77, 69, 61, 53, 45, 37, 29, 21, 13, 10}},  // held at 10
        {1'000, {85, 90, 95}},                                    // held at 95
    };
    // Steps held at a limit still count towards the 20, but must reuse the known size instead of
    // calling the size function again.
    for (const Pinned& c : cases) {
        std::vector<int> encoded;
        const QualitySearchResult r = search_quality(
            [&](int q) {
                encoded.push_back(q);
                return c.size;
            },
            50, 80);
        EXPECT_EQ(encoded, c.encoded);
        EXPECT_EQ(r.steps.size(), 20u);
    }

    // A multiset keeps repeats, so a second call for a quality shows up. The circle visits 13
    // different qualities, 73 to 85.
    std::multiset<int> encoded;
    (void)search_quality(
        [&](int q) {
            encoded.insert(q);
            return q <= 80 ? kb(49) : kb(81);
        },
        50, 80);
    EXPECT_EQ(encoded.size(), 13u);
    for (int q : encoded)
        EXPECT_EQ(encoded.count(q), 1u) << q;
}

TEST(QualitySearch, HonoursOtherWindows) {
    // 100-200 KB: 85 is below (90 KB), 90 lands (150 KB).
    const QualitySearchResult r = search_quality(table({{85, kb(90)}, {90, kb(150)}}, 0), 100, 200);
    // With the 50-80 window, 90 KB would have sent the search down to 77.
    EXPECT_EQ(r.steps, (std::vector<int>{85, 90}));
    EXPECT_EQ(r.quality, 90);
}
