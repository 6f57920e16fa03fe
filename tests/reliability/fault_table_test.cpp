// Faults of the network, the server and the disk, each met by a whole run of the real engine
// against real loopback servers and real (mounted) file systems. Every run is: an item saved
// before the fault, the item that meets it, an item after it, then the archive and the
// summary. Each case prints "fault: <case> = survived" when every check held.
// What a single item does on these failures (its texts, its file) is download_engine_test's
// OneItem; here the run around the item is under test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/statvfs.h>

#include <csignal>
#include <cstdlib>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "download/download_engine.hpp"
#include "download/fake_run_ui.hpp"
#include "download/loopback_server.hpp"
#include "raw_server.hpp"
#include "support/temp_dir.hpp"

namespace kestrova {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;
namespace fs = std::filesystem;
using test::RawServer;

// The mounts made by the cases live in a mount namespace of this process's own, so that they
// go away with the process however it ends. A namespace belongs to the thread that makes it,
// so this runs before any thread exists (libvips and the servers start theirs later).
// KESTROVA_FAULTS_NO_MOUNTS=1 takes the way of a machine that allows no mounts.
const std::string g_no_mounts = []() -> std::string {
    if (const char* no = std::getenv("KESTROVA_FAULTS_NO_MOUNTS"); no && *no == '1')
        return "KESTROVA_FAULTS_NO_MOUNTS=1";
    if (::unshare(CLONE_NEWNS) != 0)
        return std::string("no mount namespace of our own: ") + std::strerror(errno);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("mounts cannot be made private: ") + std::strerror(errno);
    return {};
}();

// The Python server's /bytes bodies and the raw server's: byte i is i mod 256.
std::string pattern(std::size_t n) {
    return test::byte_pattern(n);
}
using test::names_in;

bool is_archive_name(const std::string& name) {
    return name.starts_with("images_") && name.ends_with(".zip");
}

// A mount undone (lazily) when the case ends.
class Mount {
  public:
    Mount(const std::string& source, const std::string& target, const char* type,
          unsigned long flags, const char* data)
        : target_(target) {
        if (::mount(source.c_str(), target.c_str(), type, flags, data) != 0)
            error_ = std::strerror(errno);
    }
    ~Mount() {
        if (error_.empty())
            ::umount2(target_.c_str(), MNT_DETACH);
    }
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;
    const std::string& error() const { return error_; }

  private:
    std::string target_;
    std::string error_;
};

// Read-only or writable again, for a folder bind-mounted onto itself.
void set_read_only(const std::string& folder, bool read_only) {
    const unsigned long flags = MS_REMOUNT | MS_BIND | (read_only ? MS_RDONLY : 0);
    ASSERT_EQ(::mount(nullptr, folder.c_str(), nullptr, flags, nullptr), 0) << std::strerror(errno);
}

std::uint64_t free_pages(const std::string& folder) {
    struct statvfs sv {};
    EXPECT_EQ(::statvfs(folder.c_str(), &sv), 0);
    EXPECT_EQ(sv.f_frsize, 4096u);
    return sv.f_bavail;
}

// A disk that fills up. Where mounts are allowed it is a small tmpfs, filled with a filler
// file until only the room asked for stays free; elsewhere every file of the process is held
// to that size by RLIMIT_FSIZE, and writes beyond it fail with EFBIG instead of ENOSPC.
class SmallDisk {
  public:
    explicit SmallDisk(std::string filler) : filler_(std::move(filler)) {}
    ~SmallDisk() { make_room(); }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    static bool mounted() { return g_no_mounts.empty(); }
    // The text of the system's error for a write that does not fit.
    static std::string full_text() { return std::strerror(mounted() ? ENOSPC : EFBIG); }

    // From now on, what is written may take `bytes` more (rounded up to whole pages on tmpfs),
    // or no file may grow beyond `bytes`.
    void leave_room(std::size_t bytes) {
        if (!mounted()) {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{bytes, RLIM_INFINITY};
            ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0) << std::strerror(errno);
            limited_ = true;
            return;
        }
        const std::string folder = fs::path(filler_).parent_path().string();
        const std::uint64_t want = (bytes + 4095) / 4096;
        const std::uint64_t have = free_pages(folder);
        ASSERT_GT(have, want);
        test::write_file(filler_, std::string((have - want) * 4096, 'f'));
        ASSERT_EQ(free_pages(folder), want);
    }

    void make_room() {
        if (limited_) {
            const rlimit none{RLIM_INFINITY, RLIM_INFINITY};
            ::setrlimit(RLIMIT_FSIZE, &none);
            limited_ = false;
        }
        std::error_code ec;
        fs::remove(filler_, ec);
    }

  private:
    std::string filler_;
    bool limited_ = false;
};

// Where the run's output folder lies.
enum class Disk {
    plain,     // a folder in the temp folder
    bind,      // a folder bind-mounted onto itself, so that it can be made read-only
    small_fs,  // a 4 MB tmpfs of its own
};

class FaultRun;

struct FaultCase {
    std::string name;
    // The middle item's URL: a path on one of the servers, named by its prefix: "py:" the
    // Python server, "raw:" the raw one, "tls:" the Python server over TLS, "tls-name:" the
    // same by a host name its certificate does not hold, "refused:" a port nobody listens on.
    std::string url;
    std::string sku = "F";
    Disk disk = Disk::plain;
    bool compress = false;
    bool trust_test_ca = true;
    // Called after each item with the number of items done: where a fault comes and goes.
    std::function<void(FaultRun&, int done)> at_item_end = {};
    // The middle item's window line (a prefix), or "" for none.
    std::string line;
    // A diagnostic-log line that must appear (a prefix), or "".
    std::string diag = "";
    int success = 2;
    int failed = 1;
    // What the run saved (the users' own files and the archive aside).
    std::vector<std::string> saved = {"before.png", "after.jpg"};
    std::string after_url = "py:/img/jpeg/after.jpg";
    std::string after_line = "成功: after.jpg";
    // The archive's entries in order; nullopt when no archive file may exist.
    std::optional<std::vector<std::string>> entries =
        std::vector<std::string>{"before.png", "after.jpg"};
    // The archive's failure line (a prefix); "" when the archive must succeed.
    std::string archive_error = "";
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class FaultRun : public test::TempDirTest, public ::testing::WithParamInterface<FaultCase> {
  public:
    static void SetUpTestSuite() {
        suite_dir_ = new test::TempDir();
        test::make_test_ca(suite_dir_->str());
        py_ = new test::LoopbackServer();
        tls_ = new test::LoopbackServer(
            {"--tls", suite_dir_->file("server.pem"), suite_dir_->file("server.key")});
        // A large plain image whose JPEG encodings are larger than its PNG file.
        const std::string flat = suite_dir_->file("flat.png");
        ASSERT_EQ(test::run_command(std::string(KESTROVA_PYTHON) +
                                    " -c 'import sys; from PIL import Image; Image.new(\"RGB\","
                                    " (1500, 1500), (40, 120, 200)).save(sys.argv[1])' " +
                                    flat),
                  0);
        flat_png_ = new std::string(test::read_file(flat));
        raw_ = new RawServer(&respond);
    }
    static void TearDownTestSuite() {
        delete raw_;
        delete tls_;
        delete py_;
        delete flat_png_;
        delete suite_dir_;
    }

    // The raw server's routes, by the path's first segment.
    static RawServer::Then respond(int fd, const std::string& path) {
        const auto ok = [](const std::string& type, const std::string& body) {
            return "HTTP/1.1 200 OK\r\nContent-Type: " + type +
                   "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        };
        if (path.starts_with("/reset-head/"))
            return RawServer::Then::reset;
        if (path.starts_with("/reset-body/")) {
            // Reset once the client has written part of the body to its temporary file in the
            // folder named by "?partial=" (waiting at most 10 s).
            RawServer::send_all(fd,
                                "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\n"
                                "Content-Length: 100000\r\n\r\n" +
                                    pattern(50000));
            const std::string folder = path.substr(path.find("?partial=") + 9);
            partial_seen_ = !test::wait_for_part_file(folder).empty();
            return RawServer::Then::reset;
        }
        if (path.starts_with("/long/")) {
            // After the announced 1000 bytes, what would pass for the response to the next
            // request on this connection, if anyone took it for one.
            RawServer::send_all(fd, ok("image/jpeg", pattern(1000)) + ok("image/jpeg", "EVIL!"));
            return RawServer::Then::keep;
        }
        if (path.starts_with("/loop/")) {
            RawServer::send_all(
                fd, "HTTP/1.1 302 Found\r\nLocation: " + path + "\r\nContent-Length: 0\r\n\r\n");
            return RawServer::Then::keep;
        }
        if (path.starts_with("/flat/")) {
            RawServer::send_all(fd, ok("image/png", *flat_png_));
            return RawServer::Then::keep;
        }
        if (path.starts_with("/ok/")) {
            RawServer::send_all(fd, ok("image/jpeg", pattern(3000)));
            return RawServer::Then::keep;
        }
        RawServer::send_all(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
        return RawServer::Then::keep;
    }

    // A case's expected text, with {full} for the error of a write that does not fit.
    static std::string text(std::string t) {
        if (const auto at = t.find("{full}"); at != std::string::npos)
            t.replace(at, 6, SmallDisk::full_text());
        return t;
    }

    std::string url(const std::string& where) const {
        const auto colon = where.find(':');
        const std::string server = where.substr(0, colon);
        std::string path = where.substr(colon + 1);
        if (const auto at = path.find("{out}"); at != std::string::npos)
            path.replace(at, 5, out);
        if (server == "py")
            return py_->url(path);
        if (server == "raw")
            return raw_->url(path);
        if (server == "tls")
            return tls_->url(path);
        if (server == "tls-name")
            return "https://localhost:" + std::to_string(tls_->port()) + path;
        return "http://127.0.0.1:" + std::to_string(test::refused_port()) + path;
    }

    static const std::string& flat_png() { return *flat_png_; }
    static inline std::atomic<bool> partial_seen_{false};

    // What start_download does before it starts the worker.
    void start() { engine.begin_run(); }

    void TearDown() override {
        const char* verdict = IsSkipped() ? "skipped" : HasFailure() ? "FAILED" : "survived";
        std::printf("fault: %s = %s\n", GetParam().name.c_str(), verdict);
    }

    LogChannel log;
    test::FakeRunUi ui;
    DownloadEngine engine{log, ui};
    std::string disk = tmp.file("disk");
    std::string out = disk + "/out";
    std::optional<Mount> mount;
    SmallDisk small_disk{disk + "/filler"};

  protected:
    static test::TempDir* suite_dir_;
    static test::LoopbackServer* py_;
    static test::LoopbackServer* tls_;
    static RawServer* raw_;
    static std::string* flat_png_;
};

test::TempDir* FaultRun::suite_dir_ = nullptr;
test::LoopbackServer* FaultRun::py_ = nullptr;
test::LoopbackServer* FaultRun::tls_ = nullptr;
RawServer* FaultRun::raw_ = nullptr;
std::string* FaultRun::flat_png_ = nullptr;

TEST_P(FaultRun, RunSurvives) {
    const FaultCase& c = GetParam();
    fs::create_directories(out);
    if (c.disk == Disk::bind && !g_no_mounts.empty())
        GTEST_SKIP() << "a read-only folder needs a mount, and " << g_no_mounts;
    if (c.disk == Disk::bind)
        mount.emplace(out, out, nullptr, MS_BIND, nullptr);
    else if (c.disk == Disk::small_fs && SmallDisk::mounted())
        mount.emplace("kestrova-faults", disk, "tmpfs", 0, "size=4m");
    if (mount && !mount->error().empty())
        GTEST_SKIP() << "cannot mount here: " << mount->error();
    fs::create_directories(out);

    // Files of the user's that share the middle item's name: never touched.
    const std::string users = "the user's own file";
    test::write_file(out + "/F.jpg", users);
    test::write_file(out + "/F.png", users);

    test::write_file(tmp.file("t.csv"), "url,sku\n" + url("py:/img/png/before.png") +
                                            ",before\n\"" + url(c.url) + "\",\"" + c.sku + "\"\n" +
                                            url(c.after_url) + ",after\n");
    engine.session.set_test_options(
        {.connect_timeout = 2000ms,
         .read_timeout = 1000ms,
         .ca_file = c.trust_test_ca ? suite_dir_->file("ca.pem") : std::string()});
    ui.compress = c.compress;
    std::map<std::string, std::string> saved_before;
    ui.on_item = [&] {
        const int done = static_cast<int>(ui.statuses.size());
        if (done == 1) {
            for (const auto& name : names_in(out))
                saved_before[name] = test::read_file(out + "/" + name);
        }
        if (c.at_item_end)
            c.at_item_end(*this, done);
    };

    start();
    ::testing::internal::CaptureStderr();
    engine.download_task(tmp.file("t.csv"), out);
    small_disk.make_room();
    const std::string diag = ::testing::internal::GetCapturedStderr();
    const std::vector<std::string> lines = test::drain(log);

    // The counters, the progress of every item, the summary and the end of the run.
    EXPECT_FALSE(engine.is_downloading);
    EXPECT_EQ(engine.results().total, 3);
    EXPECT_EQ(engine.results().success, c.success);
    EXPECT_EQ(engine.results().failed, c.failed);
    EXPECT_EQ(ui.statuses.size(), 3u);
    if (!ui.statuses.empty()) {
        EXPECT_EQ(ui.statuses.back(), "进度：" + std::to_string(c.success) + "/3 (100.0%)");
    }
    const std::string summary = "完成！成功: " + std::to_string(c.success) +
                                ", 失败: " + std::to_string(c.failed) + ", 耗时: [0-9]+秒";
    ASSERT_GE(ui.calls.size(), 2u);
    EXPECT_THAT(ui.calls[ui.calls.size() - 2], MatchesRegex("info 完成\\|" + summary));
    EXPECT_EQ(ui.calls.back(), "reset");

    // The window log: one line per item, the archive's, the summary.
    std::vector<::testing::Matcher<std::string>> expected = {"开始下载 3 个文件",
                                                             "成功: before.png"};
    if (!c.line.empty())
        expected.push_back(StartsWith(text(c.line)));
    expected.push_back(StartsWith(c.after_line));
    if (!c.archive_error.empty()) {
        expected.push_back(StartsWith("压缩包创建失败: " + text(c.archive_error)));
    } else {
        expected.push_back(MatchesRegex("已创建压缩包: images_[0-9]{8}_[0-9]{6}\\.zip \\(包含 " +
                                        std::to_string(c.entries->size()) + " 个文件\\)"));
    }
    expected.push_back(MatchesRegex(summary));
    EXPECT_THAT(lines, ::testing::ElementsAreArray(expected));
    if (!c.diag.empty()) {
        EXPECT_THAT(diag, HasSubstr("] " + text(c.diag)));
    }

    // No partial or temporary file: exactly the saved files, the users' and the archive.
    std::set<std::string> want(c.saved.begin(), c.saved.end());
    want.insert({"F.jpg", "F.png"});
    std::string archive;
    for (const auto& name : names_in(out)) {
        if (is_archive_name(name) && !archive.empty())
            ADD_FAILURE() << "a second archive: " << name;
        if (is_archive_name(name))
            archive = name;
        else
            EXPECT_TRUE(want.erase(name)) << "left behind: " << name;
    }
    EXPECT_TRUE(want.empty()) << "missing: " << *want.begin();

    // Nothing written before the fault is damaged, and the users' files are untouched.
    EXPECT_EQ(saved_before.size(), 3u);
    for (const auto& [name, bytes] : saved_before) {
        EXPECT_TRUE(fs::exists(out + "/" + name) && test::read_file(out + "/" + name) == bytes)
            << name << " changed";
    }

    // The archive, read by another reader: a sound ZIP whose entries equal the files.
    if (!c.entries) {
        EXPECT_EQ(archive, "");
    } else if (archive.empty()) {
        ADD_FAILURE() << "no archive";
    } else {
        std::string listing;
        EXPECT_EQ(
            test::run_command(
                std::string(KESTROVA_PYTHON) +
                    " -c 'import os, sys, zipfile\n"
                    "z = zipfile.ZipFile(sys.argv[1]); assert z.testzip() is None\n"
                    "for n in z.namelist():\n"
                    "    same = z.read(n) == open(os.path.join(sys.argv[2], n), \"rb\").read()\n"
                    "    print(n if same else n + \" differs\")' '" +
                    out + "/" + archive + "' '" + out + "' 2>&1",
                &listing),
            0)
            << listing;
        std::string want_listing;
        for (const auto& e : *c.entries)
            want_listing += e + "\n";
        EXPECT_EQ(listing, want_listing);
    }
}

const FaultCase kCases[] = {
    {.name = "connection_refused",
     .url = "refused:/x.jpg",
     .line = "下载失败 F: Failed to connect to 127.0.0.1 port"},
    {.name = "reset_before_headers",
     .url = "raw:/reset-head/x.jpg",
     .line = "下载失败 F: Recv failure: Connection reset by peer",
     .after_url = "raw:/ok/after.jpg"},
    {.name = "reset_mid_body",
     .url = "raw:/reset-body/x.jpg?partial={out}",
     .at_item_end =
         [](FaultRun&, int done) {
             if (done == 2) {
                 EXPECT_TRUE(FaultRun::partial_seen_) << "no partial file before the reset";
             }
         },
     .line = "下载失败 F: Recv failure: Connection reset by peer",
     .after_url = "raw:/ok/after.jpg"},
    {.name = "stall_before_headers",
     .url = "py:/stall/x.jpg?when=headers&secs=3",
     .line = "下载失败 F: Read timed out (no data for 1 s)"},
    {.name = "stall_mid_body",
     .url = "py:/stall/x.jpg?when=body&secs=3",
     .line = "下载失败 F: Read timed out (no data for 1 s)"},
    // The announced length is the body; what follows is not the next response.
    {.name = "body_longer_than_length",
     .url = "raw:/long/x.jpg",
     .at_item_end =
         [](FaultRun& r, int done) {
             if (done == 3) {
                 EXPECT_TRUE(test::read_file(r.out + "/F_1.jpg") == pattern(1000));
                 EXPECT_TRUE(test::read_file(r.out + "/after.jpg") == pattern(3000));
             }
         },
     .line = "成功: F_1.jpg",
     .success = 3,
     .failed = 0,
     .saved = {"before.png", "F_1.jpg", "after.jpg"},
     .after_url = "raw:/ok/after.jpg",
     .entries = std::vector<std::string>{"before.png", "F_1.jpg", "after.jpg"}},
    {.name = "body_shorter_than_length",
     .url = "py:/drop/x.jpg",
     .line = "下载失败 F: transfer closed with 50000 bytes remaining to read"},
    {.name = "redirect_loop",
     .url = "raw:/loop/x.jpg",
     .line = "下载失败 F: Maximum (30) redirects followed",
     .after_url = "raw:/ok/after.jpg"},
    {.name = "redirect_to_another_scheme",
     .url = "py:/redirect-to?url=ftp://127.0.0.1:21/x.jpg",
     .line = "下载失败 F: Protocol \"ftp\" not supported"},
    {.name = "certificate_untrusted",
     .url = "tls:/img/jpeg/x.jpg",
     .trust_test_ca = false,
     .line = "下载失败 F: SSL certificate problem: unable to get local issuer certificate"},
    {.name = "certificate_for_another_name",
     .url = "tls-name:/img/jpeg/x.jpg",
     .line = "下载失败 F: SSL: no alternative certificate subject name matches target host "
             "name 'localhost'"},
    {.name = "folder_read_only_for_one_item",
     .url = "py:/img/jpeg/x.jpg",
     .disk = Disk::bind,
     .at_item_end =
         [](FaultRun& r, int done) {
             if (done <= 2)
                 set_read_only(r.out, done == 1);
         },
     .line = "下载失败 F: Read-only file system"},
    {.name = "folder_read_only_to_the_end",
     .url = "py:/img/jpeg/x.jpg",
     .disk = Disk::bind,
     .at_item_end =
         [](FaultRun& r, int done) {
             if (done == 1)
                 set_read_only(r.out, true);
         },
     .line = "下载失败 F: Read-only file system",
     .success = 1,
     .failed = 2,
     .saved = {"before.png"},
     .after_line = "下载失败 after: Read-only file system",
     .entries = std::nullopt,
     .archive_error = "Read-only file system"},
    {.name = "disk_full_during_a_body",
     .url = "py:/bytes/x.jpg?size=300000",
     .disk = Disk::small_fs,
     .at_item_end =
         [](FaultRun& r, int done) {
             if (done == 1)
                 r.small_disk.leave_room(16384);
             if (done == 2)
                 r.small_disk.make_room();
         },
     .line = "下载失败 F: {full}"},
    // The body fits; its JPEG, written beside it, does not.
    {.name = "disk_full_during_a_conversion",
     .url = "raw:/flat/x",
     .disk = Disk::small_fs,
     .at_item_end =
         [](FaultRun& r, int done) {
             if (done == 1)
                 r.small_disk.leave_room(FaultRun::flat_png().size() + 1024);
             if (done == 2)
                 r.small_disk.make_room();
         },
     .line = "",
     // F.jpg is the user's: the line names the file the JPEG would have become.
     .diag = "转换失败 F_1.jpg: {full}"},
    {.name = "disk_full_during_a_recompression",
     .url = "raw:/flat/x.png",
     .disk = Disk::small_fs,
     .compress = true,
     .at_item_end =
         [](FaultRun& r, int done) {
             if (done == 1)
                 r.small_disk.leave_room(FaultRun::flat_png().size() + 1024);
             if (done == 2) {
                 // The file stays as it was downloaded.
                 EXPECT_TRUE(test::read_file(r.out + "/F_1.png") == FaultRun::flat_png());
                 r.small_disk.make_room();
             }
         },
     .line = "成功: F_1.png",
     .diag = "压缩失败 F_1.png: {full}",
     .success = 3,
     .failed = 0,
     .saved = {"before.png", "F_1.png", "after.jpg"},
     .entries = std::vector<std::string>{"before.png", "F_1.png", "after.jpg"}},
    // The archive stays, closed, with the entries written before the disk filled up.
    {.name = "disk_full_during_the_archive",
     .url = "py:/img/png/x.png",
     .disk = Disk::small_fs,
     .at_item_end =
         [](FaultRun& r, int done) {
             if (done == 3)
                 r.small_disk.leave_room(8192);
         },
     .line = "成功: F_1.png",
     .success = 3,
     .failed = 0,
     .saved = {"before.png", "F_1.png", "after.jpg"},
     .after_url = "py:/bytes/after.jpg?size=100000",
     .entries = std::vector<std::string>{"before.png", "F_1.png"},
     .archive_error = "{full}"},
    // Not even room for the archive's ending: an archive no reader could open is not left.
    {.name = "disk_full_before_the_archive_ending",
     .url = "py:/img/png/x.png",
     .disk = Disk::small_fs,
     .at_item_end =
         [](FaultRun& r, int done) {
             if (done == 3)
                 r.small_disk.leave_room(0);
         },
     .line = "成功: F_1.png",
     .success = 3,
     .failed = 0,
     .saved = {"before.png", "F_1.png", "after.jpg"},
     .entries = std::nullopt,
     .archive_error = "{full}"},
};

INSTANTIATE_TEST_SUITE_P(Faults, FaultRun, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FaultCase>& info) {
                             return info.param.name;
                         });

}  // namespace
}  // namespace kestrova
