#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <string_view>

#include "common/file_ops.hpp"
#include "common/pending_files.hpp"
#include "common/whole_file.hpp"
#include "support/temp_dir.hpp"

using namespace kestrova;
using kestrova::test::TempDirTest;
namespace fs = std::filesystem;

// `a` then `b`, built by appending: GCC 12 at -O3 warns (-Wrestrict) on the insert that
// `"literal" + std::string(...)` makes.
std::string cat(std::string a, std::string_view b) {
    a += b;
    return a;
}

TEST(NumberedPath, NumberGoesBeforeTheExtensionAndTheNameFitsIn255Bytes) {
    EXPECT_EQ(numbered_path("out/ABC.123", 1), "out/ABC_1.123");
    EXPECT_EQ(numbered_path("out/X.jpg", 12), "out/X_12.jpg");
    EXPECT_EQ(numbered_path("out.d/X", 2), "out.d/X_2");
    EXPECT_EQ(numbered_path("out/.hidden", 1), "out/.hidden_1");
    EXPECT_EQ(numbered_path("out/X.jpg", 0), "out/X.jpg");

    // 100 characters of three bytes: the stem is cut at a character boundary so that the
    // number and the extension stay whole.
    std::string cjk;
    for (int i = 0; i < 100; ++i)
        cjk += "图";
    struct Case {
        unsigned long n;
        std::string ext;
        std::size_t stem_chars;
    };
    for (const Case& c :
         {Case{0, ".jpg", 83}, Case{7, ".jpg", 83}, Case{12, ".jpeg", 82}, Case{0, "", 85}}) {
        const std::string path = numbered_path("out/" + cjk + c.ext, c.n);
        const std::string name = path.substr(4);
        EXPECT_LE(name.size(), 255u);
        const std::string tail = cat(c.n ? cat("_", std::to_string(c.n)) : "", c.ext);
        EXPECT_EQ(name, cjk.substr(0, c.stem_chars * 3) + tail) << c.n << c.ext;
    }
    // A dotted tail longer than a name may be keeps the number.
    const std::string tail_only = numbered_path(cat("out/a.", std::string(300, 'x')), 3);
    EXPECT_EQ(tail_only.substr(4), cat("a_3.", std::string(300, 'x')).substr(0, 255));
}

class WholeFileTest : public TempDirTest {
  protected:
    std::set<std::string> parts() {
        std::set<std::string> out;
        for (const auto& n : test::names_in(tmp.str())) {
            if (std::regex_match(n, std::regex(R"(\.kestrova-[A-Za-z0-9]{6}\.part)")))
                out.insert(n);
        }
        return out;
    }
};

TEST_F(WholeFileTest, TheFileHasItsNameOnlyOnceWholeAndNeverReplacesAnother) {
    const std::string x = tmp.file("X.jpg");
    {
        WholeFile file(x);
        file.write("new", 3);
        // Under a temporary name of fixed length until the commit, locked against leftover
        // removal by another run.
        EXPECT_FALSE(fs::exists(x));
        ASSERT_EQ(parts().size(), 1u);
        EXPECT_EQ(file.temp_path(), tmp.file(*parts().begin()));
        const int other = ::open(file.temp_path().c_str(), O_RDONLY);
        EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
        ::close(other);
        EXPECT_EQ(file.commit(WholeFile::Flush::no), x);
    }
    EXPECT_EQ(test::read_file(x), "new");

    // A name taken meanwhile: the next free one, or the one the caller chooses.
    WholeFile second(x);
    second.write("two", 3);
    EXPECT_EQ(second.commit(WholeFile::Flush::yes), tmp.file("X_1.jpg"));
    WholeFile third(x);
    EXPECT_EQ(third.commit(WholeFile::Flush::no, [&] { return tmp.file("mine.jpg"); }),
              tmp.file("mine.jpg"));
    EXPECT_EQ(test::read_file(x), "new");

    // A rewrite replaces the file at its name.
    WholeFile rewrite(x);
    rewrite.write("rewritten", 9);
    rewrite.commit_replacing(WholeFile::Flush::no);
    EXPECT_EQ(test::read_file(x), "rewritten");
    EXPECT_EQ(parts(), std::set<std::string>{});
}

TEST_F(WholeFileTest, EveryOtherWayOutRemovesTheTemporaryFile) {
    {
        WholeFile dropped(tmp.file("a.jpg"));
        dropped.write("x", 1);
    }
    WholeFile discarded(tmp.file("b.jpg"));
    discarded.discard();
    EXPECT_EQ(test::names_in(tmp.str()), std::set<std::string>{});
    // A folder that cannot take the file names the folder.
    try {
        WholeFile missing(tmp.file("no/such/c.jpg"));
        FAIL() << "expected OsError";
    } catch (const OsError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "No such file or directory: '" + tmp.file("no/such") + "'");
    }
}

TEST_F(WholeFileTest, AbandonRemovesWhatIsBeingWrittenAndRefusesNewFiles) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        WholeFile done(tmp.file("done.jpg"));
        (void)done.commit(WholeFile::Flush::no);
        WholeFile open(tmp.file("open.jpg"));
        open.write("half", 4);
        PendingFiles::instance().abandon();
        bool refused = false;
        try {
            WholeFile late(tmp.file("late.jpg"));
        } catch (const OsError& e) {
            refused = e.code() == ECANCELED;
        }
        ::_exit(refused ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(test::names_in(tmp.str()), std::set<std::string>{"done.jpg"});
}

TEST_F(WholeFileTest, LeftoversAreRemovedUnlessSomeoneIsWritingThem) {
    // A killed run's temporary files, a live one of another run, and files that only look alike.
    test::write_file(tmp.file(".kestrova-abc123.part"), "killed");
    test::write_file(tmp.file(".kestrova-ABC789.part"), "killed");
    WholeFile live(tmp.file("live.jpg"));
    const std::string live_name = fs::path(live.temp_path()).filename().string();
    test::write_file(tmp.file(".kestrova-abc12.part"), "theirs");
    test::write_file(tmp.file("kestrova-abc123.part"), "theirs");
    fs::create_directory(tmp.file(".kestrova-dir123.part"));
    fs::create_symlink(tmp.file("kestrova-abc123.part"), tmp.file(".kestrova-lnk123.part"));
    // A file with a second name, and one of another user (only root can make one here).
    test::write_file(tmp.file("kept.jpg"), "theirs");
    fs::create_hard_link(tmp.file("kept.jpg"), tmp.file(".kestrova-hrd123.part"));
    std::set<std::string> expected{live_name,
                                   ".kestrova-abc12.part",
                                   "kestrova-abc123.part",
                                   ".kestrova-dir123.part",
                                   ".kestrova-lnk123.part",
                                   "kept.jpg",
                                   ".kestrova-hrd123.part"};
    test::write_file(tmp.file(".kestrova-usr123.part"), "theirs");
    if (::chown(tmp.file(".kestrova-usr123.part").c_str(), 65534, 65534) == 0)
        expected.insert(".kestrova-usr123.part");

    remove_leftover_parts(tmp.str());
    EXPECT_EQ(test::names_in(tmp.str()), expected);
    EXPECT_EQ(live.commit(WholeFile::Flush::no), tmp.file("live.jpg"));
}
