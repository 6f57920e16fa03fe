#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/file_ops.hpp"
#include "common/path_ext.hpp"
#include "download/download_engine.hpp"
#include "download/naming.hpp"
#include "support/temp_dir.hpp"

namespace kestrova {
namespace {

TEST(Naming, SanitizeFilename) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"a/b:c*d", "a_b_c_d"},
        {"<>:\"/\\|?*", "_________"},
        {"  \u3000 SKU 1\t", "SKU 1"},
        {"name. ", "name."},  // trailing dots stay
        // Control characters and DEL become "_"; white space at the ends still goes.
        {"a\x01"
         "b\x1b[31m\x7f\tc\t",
         "a_b_[31m__c"},
        {std::string("N\0L", 3), "N_L"},
        {"货号:甲", "货号_甲"},
        // So do C1 controls and the controls that reorder what is shown; their neighbours
        // (no-break spaces, the paragraph separator, unassigned U+2065, U+206A) stay.
        {"a\u0080b\u0085\u009b[31m\u009f", "a_b__[31m_"},
        {"gpj\u202e.exe", "gpj_.exe"},
        {"\u202a\u202b\u202c\u202d\u202e\u2066\u2067\u2068\u2069", "_________"},
        {"x\u00a0\u2029\u202f\u2065\u206ay", "x\u00a0\u2029\u202f\u2065\u206ay"},
        // A name of dots alone, or none, would be hidden or no name at all, and never archived.
        {"", "_"},
        {" \t", "_"},
        {".", "_"},
        {"...", "_"},
        {"\x01", "_"},
        {"./.", "._."},
        {".a", ".a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DownloadEngine::sanitize_filename(c.in), c.out) << c.in;

    // The cut counts bytes, as the file system does, ends at a character boundary, and comes
    // after trimming.
    const std::string long_ascii(300, 'x');
    EXPECT_EQ(DownloadEngine::sanitize_filename(long_ascii), std::string(255, 'x'));
    std::string long_cjk;
    for (int i = 0; i < 300; ++i)
        long_cjk += "图";
    EXPECT_EQ(DownloadEngine::sanitize_filename(" " + long_cjk), long_cjk.substr(0, 85 * 3));
    EXPECT_EQ(DownloadEngine::sanitize_filename("x" + long_cjk), "x" + long_cjk.substr(0, 84 * 3));
    // A control's "_" is shorter than the control: the cut comes after the cleaning.
    EXPECT_EQ(DownloadEngine::sanitize_filename(std::string(254, 'x') + "\u009b"),
              std::string(254, 'x') + "_");
}

TEST(Naming, UrlExtension) {
    struct Case {
        std::string url, ext;
    };
    const Case cases[] = {
        {"http://h/photo.JPG?size=large", ".jpg"},
        {"http://h/a.jpeg", ".jpeg"},
        {"http://h/a.Gif", ".gif"},
        {"http://h/img", ""},
        {"http://h/photo.webp", ""},
        {"http://h/pic.png#top", ""},  // the fragment is part of the extension
        {"http://h/x.png?a=b.jpg", ".png"},
        {"http://h/x?name=a.jpg", ""},
        {"http://h/dir.png/", ""},
        {"http://h/.png", ""},
        {"http://h/a\\b.png", ".png"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(url_extension(c.url), c.ext) << c.url;
}

TEST(Naming, PercentHasOneDecimalRoundedFromTheExactValue) {
    struct Case {
        double value;
        std::string text;
    };
    const Case cases[] = {
        {6.25, "6.2"},
        {18.75, "18.8"},
        {100.0, "100.0"},
        {37.5, "37.5"},
        {0.25, "0.2"},
        {0.75, "0.8"},
        {2.0 / 3.0 * 100, "66.7"},
        {1.0 / 3.0 * 100, "33.3"},
        {1.0 / 16.0 * 100, "6.2"},
        // 0.05 and 0.15 are not exact halves in binary: the nearest double decides.
        {0.05, "0.1"},
        {0.15, "0.1"},
        {0.35, "0.3"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(format_percent(c.value), c.text) << c.value;
}

// A mirrored folder names items by the table alone, and a retry list's SKU names its item the
// same again.
TEST(Naming, MirroredNamesComeFromTheTableAlone) {
    const std::vector<DownloadItem> items = {
        {"http://h/a.jpg", "X"},
        {"http://h/b.JPG?x=1", "X"},
        {"http://h/c.webp", "X"},
        {"http://h/e.jpg", "X_1"},
        {"http://h/f", "A100.PNG"},
        {"http://h/g.png", "A100"},
        {"http://h/h", "型号.A1"},
        // Dots alone name "_": the converted file is "_.jpg", which the archive takes.
        {"http://h/i", "..."},
        {"http://h/j", "."},
        {"http://h/k.png", ".."},
    };
    struct Expected {
        std::string path, retry_sku;
    };
    const Expected expected[] = {
        {"out/X.jpg", "X"},         {"out/X_1.jpg", "X_1"},       {"out/X_2.jpg", "X_2"},
        {"out/X_1_1.jpg", "X_1_1"}, {"out/A100.PNG", "A100.PNG"}, {"out/A100.png", "A100"},
        {"out/型号.jpg", "型号"},   {"out/_.jpg", "_"},           {"out/__1.jpg", "__1"},
        {"out/_.png", "_"},
    };
    const std::vector<MirroredName> names = mirror_names(items, "out");
    ASSERT_EQ(names.size(), std::size(expected));
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(names[i].path, expected[i].path) << i;
        EXPECT_EQ(names[i].retry_sku, expected[i].retry_sku) << i;
        // Every saved file goes into the archive, which takes only the allowed extensions.
        EXPECT_TRUE(has_allowed_extension(names[i].path)) << i;
        // The retry list, run alone, gives the same name.
        const std::vector<MirroredName> again =
            mirror_names({{items[i].url, names[i].retry_sku}}, "out");
        EXPECT_EQ(again[0].path, names[i].path) << i;
    }
}

class UniquePath : public test::TempDirTest {};

TEST_F(UniquePath, NumberGoesBeforeTheExtension) {
    EXPECT_EQ(DownloadEngine::get_unique_path(tmp.file("X.jpg")), tmp.file("X.jpg"));
    test::write_file(tmp.file("X.jpg"), "");
    test::write_file(tmp.file("X_1.jpg"), "");
    EXPECT_EQ(DownloadEngine::get_unique_path(tmp.file("X.jpg")), tmp.file("X_2.jpg"));
    test::write_file(tmp.file("ABC.123"), "");
    EXPECT_EQ(DownloadEngine::get_unique_path(tmp.file("ABC.123")), tmp.file("ABC_1.123"));
    std::filesystem::create_directory(tmp.file("dir"));  // a folder takes the name too
    EXPECT_EQ(DownloadEngine::get_unique_path(tmp.file("dir")), tmp.file("dir_1"));
    // A NUL byte would make the system see "X"; the name is refused, not searched for ever.
    test::write_file(tmp.file("X"), "");
    EXPECT_THROW(DownloadEngine::get_unique_path(tmp.file(std::string("X\0.jpg", 6))), OsError);

    // Names are cut to fit the file system, numbered ones too.
    std::string cjk;
    for (int i = 0; i < 100; ++i)
        cjk += "图";
    const std::string first = DownloadEngine::get_unique_path(tmp.file(cjk + ".jpg"));
    EXPECT_EQ(first, tmp.file(cjk.substr(0, 83 * 3) + ".jpg"));
    test::write_file(first, "");
    EXPECT_EQ(DownloadEngine::get_unique_path(tmp.file(cjk + ".jpg")),
              tmp.file(cjk.substr(0, 83 * 3) + "_1.jpg"));
}

// A run's names with the memory agree with probing from "_1" after any mix of items that take
// a name and items that fail (and so never create their file).
TEST_F(UniquePath, RunMemoryGivesTheNamesOfProbingFromTheStart) {
    const std::vector<std::string> candidates = {tmp.file("X.jpg"), tmp.file("X_1.jpg"),
                                                 tmp.file("ABC.123"), tmp.file("X")};
    test::write_file(tmp.file("X_2.jpg"), "theirs");
    auto probe = [](const std::string& path) {
        std::string p = path;
        for (unsigned long n = 1; path_exists(p); ++n)
            p = numbered_path(path, n);
        return p;
    };
    RunNames names;
    std::mt19937 rng(7);
    for (int step = 0; step < 400; ++step) {
        const std::string& candidate = candidates[rng() % candidates.size()];
        const std::string expected = probe(candidate);
        const std::string got = names.unique_path(candidate);
        ASSERT_EQ(got, expected) << "step " << step;
        if (rng() % 4 != 0)  // else the item failed, and its file was never created
            test::write_file(got, "");
    }
    EXPECT_EQ(test::read_file(tmp.file("X_2.jpg")), "theirs");
}

}  // namespace
}  // namespace kestrova
