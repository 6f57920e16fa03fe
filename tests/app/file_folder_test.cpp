/*
 * Checks, as a table of path and expected folder, how file_folder cuts POSIX, drive-letter and
 * network share paths.
 */
#include <gtest/gtest.h>

#include "app/file_folder.hpp"

using kestrova::file_folder;

// Roots keep their separator: "C:/x.csv" gives "C:/", while "dir/a.csv" gives "dir". A bare name
// gives an empty folder.
TEST(FileFolder, DropsTheLastComponentAndKeepsRoots) {
    const std::pair<const char*, const char*> cases[] = {
        {"/home/u/lists/a.csv", "/home/u/lists"},
        {"/home/u/lists//a.csv", "/home/u/lists"},
        {"/a.csv", "/"},
        {"//a.csv", "//"},
        {"a.csv", ""},
        {"dir/a.csv", "dir"},
        {"C:/x.csv", "C:/"},
        {"C:\\x.csv", "C:\\"},
        {"C:\\data\\表.xlsx", "C:\\data"},
        {"C:/data\\sub/x.csv", "C:/data\\sub"},
        {"C:x.csv", "C:"},
        {"\\\\server\\share\\x.csv", "\\\\server\\share\\"},
        {"//server/share/x.csv", "//server/share/"},
        {"//server/share/dir/x.csv", "//server/share/dir"},
        {"产品/清单.csv", "产品"},
    };
    for (const auto& [path, folder] : cases)
        EXPECT_EQ(file_folder(path), folder) << path;
}
