/*
 * Fixes how a path is divided into stem and extension, which extensions are allowed, and how a
 * last component is taken off or joined on. Both slash and backslash count as separators, and the
 * tests work on strings alone.
 */
#include <gtest/gtest.h>

#include "common/path_ext.hpp"

using namespace kestrova;

TEST(PathExtension, TableOfPaths) {
    struct Case {
        const char* path;
        const char* ext;
        const char* stem;
    };
    const Case cases[] = {
        {"photo.final.JPG", ".JPG", "photo.final"},
        {"dir/photo.png", ".png", "dir/photo"},
        {"dir.d\\name", "", "dir.d\\name"},
        {"dir.d/name", "", "dir.d/name"},
        {"C:\\out\\a.b\\c.tiff", ".tiff", "C:\\out\\a.b\\c"},
        {".hidden", "", ".hidden"},
        {"a/.hidden", "", "a/.hidden"},
        {"..", "", ".."},
        {"...x", "", "...x"},
        {"a..b", ".b", "a."},
        {"name", "", "name"},
        {"name.", ".", "name"},
        {".xlsx", "", ".xlsx"},
        {"", "", ""},
        {"x/", "", "x/"},
        {"商品.WEBP", ".WEBP", "商品"},
    };
    // In each row stem and extension add up to the path again. a..b divides at its last dot into
    // a. and .b, while ...x has only leading dots and so no extension.
    for (const auto& c : cases) {
        EXPECT_EQ(path_extension(c.path), c.ext) << c.path;
        EXPECT_EQ(path_stem(c.path), c.stem) << c.path;
    }
}

TEST(PathExtension, AllowedExtensionsIgnoreCase) {
    EXPECT_TRUE(has_allowed_extension("a/B.JPEG"));
    EXPECT_TRUE(has_allowed_extension("x.Gif"));
    EXPECT_FALSE(has_allowed_extension("x.webp"));
    EXPECT_FALSE(has_allowed_extension("jpg"));
    // A name that is all extension has none, so it is refused.
    EXPECT_FALSE(has_allowed_extension(".png"));
}

TEST(PathExtension, LastComponentAndJoin) {
    EXPECT_EQ(last_component("a\\b/c.jpg"), "c.jpg");
    EXPECT_EQ(last_component("c.jpg"), "c.jpg");
    EXPECT_EQ(join_path("out", "a.jpg"), "out/a.jpg");
    EXPECT_EQ(join_path("out/", "a.jpg"), "out/a.jpg");
    EXPECT_EQ(join_path("D:\\", "a.jpg"), "D:\\a.jpg");
}
