#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "common/file_ops.hpp"
#include "common/pending_files.hpp"
#include "support/temp_dir.hpp"

using namespace kestrova;
using kestrova::test::TempDirTest;

TEST(NumberedPath, NumberGoesBeforeTheExtension) {
    EXPECT_EQ(numbered_path("out/ABC.123", 1), "out/ABC_1.123");
    EXPECT_EQ(numbered_path("out/X.jpg", 12), "out/X_12.jpg");
    EXPECT_EQ(numbered_path("out.d/X", 2), "out.d/X_2");
    EXPECT_EQ(numbered_path("out/.hidden", 1), "out/.hidden_1");
}

TEST_F(TempDirTest, CreateUniqueFileNeverOpensAnExistingFile) {
    const std::string x = tmp.file("X.jpg");
    test::write_file(x, "keep");
    CreatedFile f = create_unique_file(x);
    EXPECT_EQ(f.path, tmp.file("X_1.jpg"));
    write_all(f.fd.get(), "new", 3, f.path);
    EXPECT_EQ(f.fd.close(), 0);
    EXPECT_EQ(test::read_file(x), "keep");
    EXPECT_EQ(test::read_file(f.path), "new");
}

TEST_F(TempDirTest, CreateInMissingFolderGivesTheSystemText) {
    try {
        create_unique_file(tmp.file("missing/a.jpg"));
        FAIL() << "expected OsError";
    } catch (const OsError& e) {
        EXPECT_EQ(e.code(), ENOENT);
        EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos);
    }
}

TEST_F(TempDirTest, AbandonRemovesUnfinishedFilesAndRefusesNewOnes) {
    PendingFiles files;
    CreatedFile done = files.create(tmp.file("done.jpg"));
    files.release(done.path);
    CreatedFile partial = files.create(tmp.file("partial.jpg"));
    CreatedFile tmpfile = files.create(tmp.file("t.tmp"));
    files.rename_over(tmpfile.path, tmp.file("renamed.jpg"));
    files.abandon();
    EXPECT_TRUE(path_exists(done.path));
    EXPECT_TRUE(path_exists(tmp.file("renamed.jpg")));
    EXPECT_FALSE(path_exists(partial.path));
    EXPECT_THROW(files.create(tmp.file("late.jpg")), OsError);
    EXPECT_FALSE(path_exists(tmp.file("late.jpg")));
}
