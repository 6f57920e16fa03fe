#include <fcntl.h>
#include <stdlib.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "download/file_event_hook.hpp"
#include "download/results_archive.hpp"
#include "support/temp_dir.hpp"

using namespace kestrova;

namespace {

// The archive is 4.2 GB: in memory when there is room for it, it is written and checked in
// a fraction of the time the disk takes.
bool room_in_memory() {
    struct statvfs st {};
    return ::statvfs("/dev/shm", &st) == 0 &&
           static_cast<unsigned long long>(st.f_bavail) * st.f_frsize > 10'000'000'000ULL;
}

// A member past the classic format's 4 GiB limits, followed by a small one whose offset is
// past them too. The big member is sparse: it costs reading, not disk space.
TEST(Zip64Test, MemberOver4GiBIsWrittenWithZip64) {
    if (room_in_memory())
        ::setenv("TMPDIR", "/dev/shm", 1);
    const test::TempDir tmp;
    const std::string big = tmp.file("big.jpg");
    const off_t big_size = 4'509'715'660;
    {
        const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, big_size), 0);
        // A little data here and there, beyond 4 GiB included, so the CRC covers real bytes.
        for (const off_t at : {off_t{0}, off_t{1} << 31, (off_t{1} << 32) + 17, big_size - 5})
            ASSERT_EQ(::pwrite(fd, "KSTRV", 5, at), 5);
        ASSERT_EQ(::close(fd), 0);
    }
    const std::string small = tmp.file("small.png");
    test::write_file(small, std::string(1000, 'x'));

    std::atomic<bool> cancel{false};
    std::vector<std::string> lines;
    const auto result = create_zip(tmp.str(), {big, small}, cancel,
                                   [&](std::string_view s) { lines.emplace_back(s); });
    ASSERT_TRUE(result.has_value());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with(" (包含 2 个文件)")) << lines[0];

    std::string out;
    EXPECT_EQ(test::run_command("unzip -tq '" + *result + "' 2>&1", &out), 0) << out;
    // Sizes and order as another reader sees them (the data was checked by unzip above).
    EXPECT_EQ(test::run_command(std::string(KESTROVA_PYTHON) + " " +
                                    test::data_path("download/zip_facts.py") + " '" + *result +
                                    "' --no-data | cut -f1,3,4",
                                &out),
              0);
    EXPECT_EQ(out, "big.jpg\t0\t4509715660\nsmall.png\t0\t1000\n");
    std::filesystem::remove(*result);
}

// When a member is cut short, the archive is closed without it and its end records are written
// anew; with 65,535 entries left the count no longer fits the classic record.
TEST(Zip64Test, ArchiveClosedWithoutACutShortMemberKeepsItsManyEntries) {
    const test::TempDir tmp;
    std::vector<std::string> listed;
    for (int i = 0; i < 0xFFFF; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "e%05d.jpg", i);
        listed.push_back(tmp.file(name));
        test::write_file(listed.back(), "");
    }
    const std::string cut = tmp.file("cut.jpg");
    test::write_file(cut, std::string(3'000'000, 'c'));
    listed.push_back(cut);
    test::FileEventHook shrink(cut, FAN_ACCESS_PERM,
                               [&] { ASSERT_EQ(::truncate(cut.c_str(), 1'500'000), 0); });
    if (!shrink.available())
        GTEST_SKIP() << "fanotify permission events are not available here";

    std::atomic<bool> cancel{false};
    std::vector<std::string> lines;
    EXPECT_FALSE(create_zip(tmp.str(), listed, cancel, [&](std::string_view s) {
                     lines.emplace_back(s);
                 }).has_value());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("压缩包创建失败: File became shorter")) << lines[0];

    std::string archive;
    for (const auto& e : std::filesystem::directory_iterator(tmp.path())) {
        if (e.path().extension() == ".zip")
            archive = e.path().string();
    }
    ASSERT_FALSE(archive.empty());
    const std::string bytes = test::read_file(archive);
    ASSERT_GT(bytes.size(), 42u);
    EXPECT_EQ(bytes.substr(bytes.size() - 42, 4), std::string("PK\x06\x07", 4));  // ZIP64 locator

    std::string out;
    EXPECT_EQ(test::run_command("unzip -tq '" + archive + "' 2>&1", &out), 0) << out;
    EXPECT_EQ(test::run_command(std::string(KESTROVA_PYTHON) + " " +
                                    test::data_path("download/zip_facts.py") + " '" + archive +
                                    "' --no-data | cut -f1 | sed -n '1p;$p;$='",
                                &out),
              0);
    EXPECT_EQ(out, "e00000.jpg\ne65534.jpg\n65535\n");
}

}  // namespace
