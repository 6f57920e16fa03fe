/*
 * Runs create_zip on real files in a temporary folder and checks the returned path, the logged
 * lines and the archive left on disk. The fixture makes dated files, collects the lines and holds
 * the cancel flag; the archives are read back by Python's zipfile and by unzip, independently of
 * the code that wrote them. Expected sizes, checksums and times come from the source files at the
 * moment of the check, so a test must not alter a packed file before it. Failures are provoked
 * with directories, links, file events and a file-size limit.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/fanotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/local_time.hpp"
#include "common/pending_files.hpp"
#include "common/whole_file.hpp"
#include "download/file_event_hook.hpp"
#include "download/results_archive.hpp"
#include "support/temp_dir.hpp"

using namespace kestrova;
namespace fs = std::filesystem;

namespace {

// One entry as Python's zipfile sees it (see zip_facts.py).
struct Entry {
    // Kept as text in the column order of the script's output and compared as strings. Both
    // checksums must therefore be eight lower-case hex digits, as crc32_hex writes them.
    std::string name, utf8_flag, method, size, stored_size, crc, date_time, data_crc, mode;
};

struct Facts {
    int status = -1;
    std::string testzip;
    std::vector<Entry> entries;
    // The script's whole output, stderr included, so that a failed check can show what the reader
    // said.
    std::string raw;
};

// Sorts the script's tab-separated lines by field count: two fields starting with testzip give the
// overall verdict, nine make an entry. Any other line, such as part of a Python traceback let in
// by 2>&1, fails the test without stopping the parsing.
Facts read_zip(const std::string& archive, bool read_data = true) {
    Facts f;
    f.status = test::run_command(std::string(KESTROVA_PYTHON) + " " +
                                     test::data_path("download/zip_facts.py") + " '" + archive +
                                     "'" + (read_data ? "" : " --no-data") + " 2>&1",
                                 &f.raw);
    std::istringstream in(f.raw);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::istringstream ls(line);
        std::string field;
        // getline yields nothing after a trailing tab, so an entry whose last column is empty
        // would have eight fields and be reported as unexpected.
        while (std::getline(ls, field, '\t'))
            fields.push_back(field);
        if (fields.size() == 2 && fields[0] == "testzip")
            f.testzip = fields[1];
        else if (fields.size() == 9)
            f.entries.push_back({fields[0], fields[1], fields[2], fields[3], fields[4], fields[5],
                                 fields[6], fields[7], fields[8]});
        else
            ADD_FAILURE() << "unexpected line from zipfile: " << line;
    }
    return f;
}

// A second opinion from another reader, where 0 means that every entry passed. The path stands in
// single quotes for the shell, so it must not contain one itself.
int unzip_test(const std::string& archive) {
    return test::run_command("unzip -tq '" + archive + "' >/dev/null 2>&1");
}

// Bitwise CRC-32 as ZIP uses it, computed here so that the expected value does not come from the
// archive or its writer.
std::string crc32_hex(const std::string& data) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : data) {
        crc ^= c;
        // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the
        // polynomial is mixed in only for a set bit.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    char buf[9];
    // Empty data leaves the register at 0xFFFFFFFF, and the final inversion makes that 00000000,
    // the value expected for a file of no bytes. Eight digits and the terminator fill the buffer
    // exactly.
    std::snprintf(buf, sizeof buf, "%08x", crc ^ 0xFFFFFFFFu);
    return buf;
}

// The DOS date-time a reader shows for a file modified at `t`: local time, even seconds.
std::string dos_time(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    // Clearing the lowest bit rounds down to the two-second steps of DOS time. With the fixture's
    // zone, 1710379805 is 09:30:05 on 2024-03-14 and is expected as 09:30:04.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec & ~1);
    return buf;
}

// ASSERT_EQ returns from the function it stands in, which must be void. A failure here ends this
// helper only, and the calling test goes on.
void set_mtime(const std::string& path, std::time_t t) {
    const timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Lists the top level only, in whatever order the directory gives, so a whole-list comparison is
// sound just where a single archive is expected.
std::vector<std::string> zips_in(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) {
        if (e.path().extension() == ".zip")
            out.push_back(e.path().string());
    }
    return out;
}

class ArchiveTest : public test::TempDirTest {
  protected:
    // POSIX zone offsets count westwards, so CST-8 is eight hours ahead of UTC. localtime_r need
    // not look at TZ again by itself, which is why tzset follows.
    void SetUp() override {
        // A zone away from UTC, so that a writer using UTC for entry times would show.
        ::setenv("TZ", "CST-8", 1);
        ::tzset();
    }

    // Writes a file of `size` bytes under the temp folder, dated `mtime`.
    std::string make(const std::string& rel, std::size_t size, std::time_t mtime = 1710379805) {
        const std::string path = tmp.file(rel);
        fs::create_directories(fs::path(path).parent_path());
        std::string data(size, '\0');
        // The bytes depend on the size and on the length of the name, not on its letters: a.jpg
        // and b.jpg of equal size have equal content. The pattern repeats every 251 bytes, and
        // size 0 gives an empty file.
        for (std::size_t i = 0; i < size; ++i)
            data[i] = static_cast<char>((i * 131 + rel.size() * 7 + size) % 251);
        test::write_file(path, data);
        // Must come after the write, which would set the modification time to now.
        set_mtime(path, mtime);
        return path;
    }

    // Packs into the temp folder unless another is given and keeps only this call's lines. The
    // cancel flag is not reset, so once a test raises it, later calls are cancelled too.
    std::optional<std::string> run(const std::vector<std::string>& files,
                                   const std::string& folder = "") {
        lines.clear();
        return create_zip(folder.empty() ? tmp.str() : folder, files, cancel,
                          [this](std::string_view s) { lines.emplace_back(s); });
    }

    // Checks every entry against the file it came from.
    void expect_entries(const Facts& f, const std::vector<std::string>& names) {
        EXPECT_EQ(f.status, 0) << f.raw;
        EXPECT_EQ(f.testzip, "ok") << f.raw;
        // Stops here on a wrong count, since the loop indexes the entries by position. Position
        // also makes this a check of the order.
        ASSERT_EQ(f.entries.size(), names.size()) << f.raw;
        for (std::size_t i = 0; i < names.size(); ++i) {
            const Entry& e = f.entries[i];
            const std::string src = tmp.file(names[i]);
            struct stat st {};
            ASSERT_EQ(::stat(src.c_str(), &st), 0) << src;
            const std::string data = test::read_file(src);
            EXPECT_EQ(e.name, names[i]);
            // Names beyond ASCII must be marked as UTF-8 or readers fall back to a code page.
            const bool ascii = std::all_of(names[i].begin(), names[i].end(),
                                           [](char c) { return (c & 0x80) == 0; });
            // 800 is the hexadecimal value of flag bit 11, which marks a name as UTF-8. Plain
            // ASCII names read the same either way, so their flag is left open.
            if (!ascii) {
                EXPECT_EQ(e.utf8_flag, "800") << e.name;
            }
            // Method 0 is stored without compression, hence the stored size must equal the real
            // one below.
            EXPECT_EQ(e.method, "0") << e.name;
            EXPECT_EQ(e.size, std::to_string(data.size())) << e.name;
            EXPECT_EQ(e.stored_size, e.size) << e.name;
            EXPECT_EQ(e.crc, crc32_hex(data)) << e.name;
            EXPECT_EQ(e.data_crc, e.crc) << e.name;
            EXPECT_EQ(e.date_time, dos_time(st.st_mtime)) << e.name;
            // Octal for a regular file with rw-r--r--.
            EXPECT_EQ(e.mode, "100644") << e.name;
        }
    }

    std::atomic<bool> cancel{false};
    std::vector<std::string> lines;
};

TEST_F(ArchiveTest, PacksListedImagesInListOrderWithTheirNamesAndTimes) {
    // Saved order differs from name order; times differ and include odd seconds.
    const std::vector<std::string> members = {"ABC.jpg",         "ABC_1.jpg",    "中文名-SKU.png",
                                              "photo.final.JPG", "a.gif",        "x.jpeg",
                                              "empty.jpg",       "sub/inner.jpg"};
    std::vector<std::string> listed;
    std::time_t t = 1710379805;
    for (const auto& m : members) {
        // The time step of 90001 seconds is odd, so odd and even seconds alternate along the list.
        // empty.jpg covers an entry without data.
        listed.push_back(make(m, m == "empty.jpg" ? 0 : 10'000 + m.size() * 997, t));
        t += 86'400 + 3'601;
    }
    // Passed over: no allowed extension, deleted after listing, a name that is all extension.
    listed.insert(listed.begin() + 1, make("notes.txt", 10));
    // The passed-over files sit between members as well as at the end, so a skip that also dropped
    // or moved a neighbour would show. Of eleven listed paths eight remain, the number in the
    // logged line.
    listed.insert(listed.begin() + 3, make("gone.jpg", 10));
    fs::remove(tmp.file("gone.jpg"));
    listed.push_back(make(".jpg", 10));

    const std::string before = format_local_time("%Y%m%d_%H%M%S", std::time(nullptr));
    const auto result = run(listed);
    const std::string after = format_local_time("%Y%m%d_%H%M%S", std::time(nullptr));

    ASSERT_TRUE(result.has_value());
    const std::string name = fs::path(*result).filename().string();
    EXPECT_EQ(fs::path(*result).parent_path(), tmp.path());
    ASSERT_TRUE(std::regex_match(name, std::regex(R"(images_\d{8}_\d{6}\.zip)"))) << name;
    // Skips the 7 characters of images_ and takes 8 digits, an underscore and 6 digits. With such
    // fixed-width stamps string order is time order, so the archive's stamp must lie between the
    // two taken around the call.
    const std::string stamp = name.substr(7, 15);
    EXPECT_LE(before, stamp);
    EXPECT_GE(after, stamp);
    EXPECT_EQ(lines, std::vector<std::string>{"已创建压缩包: " + name + " (包含 8 个文件)"});
    EXPECT_EQ(zips_in(tmp.str()), std::vector<std::string>{*result});
    expect_entries(read_zip(*result), members);
    EXPECT_EQ(unzip_test(*result), 0);
}

TEST_F(ArchiveTest, EntryNamesAreRelativeToTheFolderHoweverItIsWritten) {
    make("A.jpg", 100);
    make("sub/B.png", 100);
    for (const std::string& folder : {tmp.str(), tmp.str() + "/", tmp.str() + "//"}) {
        SCOPED_TRACE(folder);
        // The listed paths begin with the folder exactly as it is written, so with two trailing
        // slashes they contain a double slash. No entry name may keep a leading slash from it.
        const std::string sep = folder.back() == '/' ? "" : "/";
        const auto result = run({folder + sep + "A.jpg", folder + sep + "sub/B.png"}, folder);
        ASSERT_TRUE(result.has_value());
        const Facts f = read_zip(*result);
        ASSERT_EQ(f.entries.size(), 2u) << f.raw;
        EXPECT_EQ(f.entries[0].name, "A.jpg");
        EXPECT_EQ(f.entries[1].name, "sub/B.png");
        fs::remove(*result);
    }
}

TEST_F(ArchiveTest, NoMemberLeftGivesAnEmptyArchiveAndCountZero) {
    const std::string a = make("a.jpg", 100);
    const std::string b = make("b.png", 100);
    fs::remove(a);
    fs::remove(b);
    // Files that have all vanished and a list that was empty from the start must end alike: a path
    // is returned and the count is 0.
    for (const auto& list : {std::vector<std::string>{a, b}, std::vector<std::string>{}}) {
        const auto result = run(list);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(lines, std::vector<std::string>{
                             "已创建压缩包: " + fs::path(*result).filename().string() +
                             " (包含 0 个文件)"});
        // unzip refuses an archive without entries; Python's reader checks it instead.
        const Facts f = read_zip(*result);
        EXPECT_EQ(f.status, 0) << f.raw;
        EXPECT_EQ(f.testzip, "ok");
        EXPECT_TRUE(f.entries.empty()) << f.raw;
        fs::remove(*result);
    }
}

TEST_F(ArchiveTest, CancelBeforeTheFirstEntryLeavesAnEmptyClosedArchiveAndNoLine) {
    const std::string a = make("a.jpg", 100);
    cancel = true;
    EXPECT_FALSE(run({a}).has_value());
    EXPECT_TRUE(lines.empty());
    // No returned path does not mean no file: the archive stays in the folder, closed and
    // readable.
    const auto zips = zips_in(tmp.str());
    ASSERT_EQ(zips.size(), 1u);
    const Facts f = read_zip(zips[0]);
    EXPECT_EQ(f.status, 0) << f.raw;
    EXPECT_TRUE(f.entries.empty()) << f.raw;
}

TEST_F(ArchiveTest, CancelBetweenEntriesKeepsTheEntriesWrittenSoFar) {
    const std::vector<std::string> names = {"a.jpg", "b.jpg", "c.jpg", "d.jpg"};
    std::vector<std::string> listed;
    for (const auto& n : names)
        listed.push_back(make(n, 50'000));
    // The flag is raised while the second member is being opened: two entries, then the stop.
    test::FileEventHook watcher(listed[1], FAN_OPEN_PERM, [this] { cancel = true; });
    // Permission events need privileges that an ordinary user lacks, so the test is skipped there
    // instead of failing.
    if (!watcher.available())
        GTEST_SKIP() << "fanotify permission events are not available here";
    const auto result = run(listed);
    EXPECT_TRUE(cancel);
    EXPECT_FALSE(result.has_value());
    EXPECT_TRUE(lines.empty());
    const auto zips = zips_in(tmp.str());
    ASSERT_EQ(zips.size(), 1u);
    // The member being opened when the flag rose is still written whole; the flag takes effect
    // before c.jpg.
    expect_entries(read_zip(zips[0]), {"a.jpg", "b.jpg"});
    EXPECT_EQ(unzip_test(zips[0]), 0);
}

TEST_F(ArchiveTest, AFileSwappedInForASavedImageIsLeftOut) {
    const std::string theirs = make("elsewhere/id_rsa", 3'000);
    // Images the run saved; two are then replaced: by a link, and by another name of a file.
    std::vector<std::string> saved;
    for (const char* name : {"a.jpg", "linked.jpg", "hard.jpg"}) {
        WholeFile file(tmp.file(name));
        file.write("image", 5);
        saved.push_back(file.commit(WholeFile::Flush::no));
    }
    // Both replacements keep an allowed name and lead to readable data, so neither the extension
    // nor a failed open would keep them out. The hard link is a regular file, recognisable only by
    // its link count of 2.
    fs::remove(saved[1]);
    fs::create_symlink(theirs, saved[1]);
    fs::remove(saved[2]);
    fs::create_hard_link(theirs, saved[2]);

    const auto result = run(saved);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(lines,
              std::vector<std::string>{"已创建压缩包: " + fs::path(*result).filename().string() +
                                       " (包含 1 个文件)"});
    expect_entries(read_zip(*result), {"a.jpg"});
}

TEST_F(ArchiveTest, UnreadableMemberEndsWithTheFailureLineAndAReadablePartialArchive) {
    const std::string a = make("a.jpg", 20'000);
    const std::string b = tmp.file("b.jpg");
    fs::create_directory(b);  // something took the image's place and cannot be read as a file
    const std::string c = make("c.jpg", 20'000);
    // Unlike a missing file, which is passed over, a directory in a member's place ends the run.
    // c.jpg is never reached, and a.jpg stays in the archive.
    EXPECT_FALSE(run({a, b, c}).has_value());
    EXPECT_EQ(lines, std::vector<std::string>{"压缩包创建失败: Is a directory: '" + b + "'"});
    const auto zips = zips_in(tmp.str());
    ASSERT_EQ(zips.size(), 1u);
    expect_entries(read_zip(zips[0]), {"a.jpg"});
    EXPECT_EQ(unzip_test(zips[0]), 0);
}

TEST_F(ArchiveTest, MemberCutShortWhileReadIsLeftOutOfThePartialArchive) {
    const std::string a = make("a.jpg", 20'000);
    const std::string b = make("b.jpg", 3'000'000);
    const std::string c = make("c.jpg", 20'000);
    // Another program shortens b.jpg as soon as its first block is being read.
    test::FileEventHook shrink(b, FAN_ACCESS_PERM,
                               [&] { ASSERT_EQ(::truncate(b.c_str(), 1'500'000), 0); });
    if (!shrink.available())
        GTEST_SKIP() << "fanotify permission events are not available here";
    // The read waits until the hook has answered, so b.jpg already has half its 3,000,000 bytes
    // when the first block arrives. The copy then runs out of data before the size it started
    // with.
    EXPECT_FALSE(run({a, b, c}).has_value());
    EXPECT_EQ(lines,
              std::vector<std::string>{
                  "压缩包创建失败: File became shorter while it was being read: '" + b + "'"});
    const auto zips = zips_in(tmp.str());
    ASSERT_EQ(zips.size(), 1u);
    // The part of b.jpg that was copied is not passed off as the whole image.
    expect_entries(read_zip(zips[0]), {"a.jpg"});
    EXPECT_EQ(unzip_test(zips[0]), 0);
}

TEST_F(ArchiveTest, ArchiveThatCannotBeCreatedEndsWithTheFailureLine) {
    const std::string missing = tmp.file("no/such/folder");
    EXPECT_FALSE(run({}, missing).has_value());
    ASSERT_EQ(lines.size(), 1u);
    // The message names the folder that is missing, not the archive that was to go into it.
    EXPECT_EQ(lines[0], "压缩包创建失败: No such file or directory: '" + missing + "'");
}

TEST_F(ArchiveTest, WriteErrorIsReportedAndNeverAsSuccess) {
    // A child process whose file-size limit makes the archive's writes fail part-way, as a
    // full disk would.
    const std::string a = make("a.jpg", 600'000);
    const std::string log_path = tmp.file("log.txt");
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The limit holds for a whole process and an ordinary user cannot raise the hard one again, so
    // it is set in a child. The 600,000-byte image was made before the fork because the child
    // could not write it.
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // With SIGXFSZ ignored, a write past 200,000 bytes fails with EFBIG instead of killing the
        // process. The short log file written afterwards stays below the limit.
        const rlimit lim{200'000, 200'000};
        ::setrlimit(RLIMIT_FSIZE, &lim);
        std::atomic<bool> no_cancel{false};
        std::string logged;
        const auto r = create_zip(tmp.str(), {a}, no_cancel,
                                  [&](std::string_view s) { logged += std::string(s) + "\n"; });
        test::write_file(log_path, logged);
        ::_exit(r ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const auto zips = zips_in(tmp.str());
    ASSERT_EQ(zips.size(), 1u);  // the partial archive stays
    // The path in the message is the one the partial archive has on disk, not that of a temporary
    // file.
    EXPECT_EQ(test::read_file(log_path), "压缩包创建失败: File too large: '" + zips[0] + "'\n");
}

TEST_F(ArchiveTest, TakenNameGivesTheNextFreeOneAndLeavesTheOtherFileAlone) {
    // Occupy the names of the coming minute so that whichever second the call reads is taken.
    const std::time_t now = std::time(nullptr);
    for (std::time_t t = now; t < now + 60; ++t)
        test::write_file(tmp.file("images_" + format_local_time("%Y%m%d_%H%M%S", t) + ".zip"),
                         "mine");
    const std::string a = make("a.jpg", 1000);
    const auto result = run({a});
    ASSERT_TRUE(result.has_value());
    const std::string name = fs::path(*result).filename().string();
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(images_\d{8}_\d{6}_1\.zip)"))) << name;
    EXPECT_EQ(lines, std::vector<std::string>{"已创建压缩包: " + name + " (包含 1 个文件)"});
    // Cutting the 6 characters of _1.zip and adding .zip gives back the occupied name, whose
    // content must be untouched.
    EXPECT_EQ(test::read_file(tmp.file(name.substr(0, name.size() - 6) + ".zip")), "mine");
    expect_entries(read_zip(*result), {"a.jpg"});
}

// A fixed name holds the latest complete archive: a new one replaces it whole, one that ended
// early (a cancel, a failed member) leaves it as it was.
TEST_F(ArchiveTest, AFixedNameIsReplacedOnlyByACompleteArchive) {
    const std::string a = make("a.jpg", 1000);
    const std::string b = make("b.jpg", 2000);
    const auto fixed = [&](const std::vector<std::string>& files) {
        lines.clear();
        return create_zip(
            tmp.str(), files, cancel, [this](std::string_view s) { lines.emplace_back(s); },
            "images.zip");
    };
    ASSERT_EQ(fixed({a}), tmp.file("images.zip"));
    ASSERT_EQ(fixed({a, b}), tmp.file("images.zip"));
    EXPECT_EQ(lines, std::vector<std::string>{"已创建压缩包: images.zip (包含 2 个文件)"});
    fs::create_directory(tmp.file("c.jpg"));
    // The failure comes after a.jpg was accepted, so a partial archive had been started, yet
    // images.zip keeps its two entries.
    EXPECT_FALSE(fixed({a, tmp.file("c.jpg")}).has_value());
    cancel = true;
    EXPECT_FALSE(fixed({a}).has_value());
    EXPECT_EQ(zips_in(tmp.str()), std::vector<std::string>{tmp.file("images.zip")});
    expect_entries(read_zip(tmp.file("images.zip")), {"a.jpg", "b.jpg"});
    // The exact listing also shows that neither early end left a temporary file behind.
    EXPECT_EQ(test::names_in(tmp.str()),
              (std::set<std::string>{"a.jpg", "b.jpg", "c.jpg", "images.zip"}));
}

// A rerun that would write the very archive that is there leaves it as it is; any change of a
// member's name, order, size or time, or of the members, writes it again.
TEST_F(ArchiveTest, AFixedNameThatHoldsEveryMemberAsItIsIsKept) {
    const auto fixed = [&](const std::vector<std::string>& files) {
        lines.clear();
        return create_zip(
            tmp.str(), files, cancel, [this](std::string_view s) { lines.emplace_back(s); },
            "images.zip");
    };
    // Tells a kept archive from a rewritten one. The old file is still in place while its
    // successor is built, so the two cannot share an inode number.
    const auto inode = [&] {
        struct stat st {};
        EXPECT_EQ(::stat(tmp.file("images.zip").c_str(), &st), 0);
        return st.st_ino;
    };
    const std::string a = make("a.jpg", 1000);
    const std::string b = make("b.jpg", 2000, 1710379806);
    // Same size, time and name length as b.jpg, and so the same bytes: only the name tells them
    // apart.
    const std::string c = make("c.jpg", 2000, 1710379806);
    ASSERT_EQ(fixed({a, b}), tmp.file("images.zip"));
    const auto first = inode();
    // gone.jpg never existed and is passed over before the comparison, so it does not count as a
    // change. Nor does the odd second of a.jpg, which a DOS time cannot hold.
    ASSERT_EQ(fixed({a, tmp.file("gone.jpg"), b}), tmp.file("images.zip"));
    EXPECT_EQ(lines, std::vector<std::string>{"压缩包未变: images.zip (包含 2 个文件)"});
    EXPECT_EQ(inode(), first);

    struct Change {
        const char* what;
        // A function and not a ready list, because the time and size cases alter b.jpg on disk and
        // must do so only when their turn comes.
        std::function<std::vector<std::string>()> files;
    };
    const Change changes[] = {
        {"order",
         [&] {
             return std::vector<std::string>{b, a};
         }},
        {"member",
         [&] {
             return std::vector<std::string>{a, c};
         }},
        {"fewer", [&] { return std::vector<std::string>{a}; }},
        {"more",
         [&] {
             return std::vector<std::string>{a, c, b};
         }},
        {"time",
         [&] {
             set_mtime(b, 1710379900);
             return std::vector<std::string>{a, c, b};
         }},
        {"size",
         [&] {
             make("b.jpg", 2001, 1710379900);
             return std::vector<std::string>{a, c, b};
         }},
    };
    // Each case is measured against the archive the case before it left, so their order matters:
    // time and size list the same files as more, and only b.jpg itself differs.
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        const auto files = change.files();
        const auto before = inode();
        ASSERT_EQ(fixed(files), tmp.file("images.zip"));
        EXPECT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines.front().rfind("已创建压缩包: images.zip", 0), 0u) << lines.front();
        EXPECT_NE(inode(), before);
    }
    expect_entries(read_zip(tmp.file("images.zip")), {"a.jpg", "c.jpg", "b.jpg"});
}

TEST_F(ArchiveTest, FinishedArchivesAreNotRemovedWhenTheWindowClosesLater) {
    const std::string a = make("a.jpg", 1000);
    const auto done = run({a});
    ASSERT_TRUE(done.has_value());
    fs::create_directory(tmp.file("b.jpg"));
    ASSERT_FALSE(run({a, tmp.file("b.jpg")}).has_value());  // failed
    cancel = true;
    ASSERT_FALSE(run({a}).has_value());  // cancelled
    const auto zips = zips_in(tmp.str());
    // One complete, one partial and one empty archive. Runs within the same second still get
    // separate names.
    ASSERT_EQ(zips.size(), 3u);
    // Closing the window removes the files still being written; none of these is.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // abandon() makes its process refuse new files from then on, which would break later tests, so
    // a child calls it. The child inherits the list of pending files, and whatever it removes is
    // gone for the parent too.
    if (pid == 0) {
        PendingFiles::instance().abandon();
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    for (const auto& z : zips)
        EXPECT_TRUE(fs::exists(z)) << z;
}

}  // namespace
