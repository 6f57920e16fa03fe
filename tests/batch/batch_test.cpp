// The console front end as a user runs it: real processes against the loopback server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <thread>

#include "common/log_channel.hpp"
#include "download/download_engine.hpp"
#include "download/fake_run_ui.hpp"
#include "download/server_suite.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace kestrova {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

struct RunEnd {
    int status = -1;
    std::string out;  // standard output, read through a pipe
    std::string err;
};

// kestrova-batch with `args`, its standard output on a pipe and its standard error in
// `err_file`; without one, both on one pseudo-terminal, as in a shell. `unprivileged` runs it
// as nobody when the tests run as root, to whom folder permissions mean nothing.
class BatchProcess {
  public:
    BatchProcess(const std::vector<std::string>& args, std::string err_file,
                 bool unprivileged = false)
        : err_file_(std::move(err_file)) {
        int out[2];
        const bool made = err_file_.empty()
                              ? ::openpty(&out[0], &out[1], nullptr, nullptr, nullptr) == 0 &&
                                    ::fcntl(out[0], F_SETFD, FD_CLOEXEC) == 0 &&
                                    ::fcntl(out[1], F_SETFD, FD_CLOEXEC) == 0
                              : ::pipe2(out, O_CLOEXEC) == 0;
        if (!made)
            throw std::runtime_error("no pipe or terminal");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        if (err_file_.empty())
            posix_spawn_file_actions_adddup2(&actions, out[1], 2);
        else
            posix_spawn_file_actions_addopen(&actions, 2, err_file_.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<std::string> command;
        if (unprivileged && ::geteuid() == 0)
            command = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        command.push_back(KESTROVA_BATCH);
        command.insert(command.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (const std::string& a : command)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        out_fd_ = out[0];
        if (rc != 0)
            throw std::runtime_error("cannot start kestrova-batch");
    }
    ~BatchProcess() {
        if (out_fd_ >= 0)
            finish();
    }

    // Reads standard output until `pattern` is found in what came so far; false when it ends
    // or 20 s pass first.
    bool wait_for(const std::regex& pattern) {
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (!std::regex_search(out_, pattern)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            pollfd ready{out_fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0 ||
                !read_some())
                return false;
        }
        return true;
    }

    // Reads standard output to its end and waits for the process.
    RunEnd finish() {
        RunEnd o;
        while (read_some()) {
        }
        o.out = std::move(out_);
        ::close(std::exchange(out_fd_, -1));
        int raw = 0;
        ::waitpid(pid, &raw, 0);
        o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        if (!err_file_.empty())
            o.err = test::read_file(err_file_);
        return o;
    }

    pid_t pid = -1;

  private:
    // A terminal whose last writer is gone reads as an error, a pipe as the end.
    bool read_some() {
        char buf[4096];
        const ssize_t n = ::read(out_fd_, buf, sizeof buf);
        if (n > 0)
            out_.append(buf, static_cast<std::size_t>(n));
        return n > 0;
    }

    std::string err_file_;
    int out_fd_ = -1;
    std::string out_;
};

// Lines without their "[HH:MM:SS] " stamps, which every line must have; the run's duration and
// the archive's time stamp made constant.
std::vector<std::string> messages(const std::string& text) {
    static const std::regex stamp(R"(\[\d\d:\d\d:\d\d\] )");
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        std::string line = text.substr(at, end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        std::smatch m;
        EXPECT_TRUE(std::regex_search(line, m, stamp) && m.position(0) == 0) << line;
        line = line.substr(11);
        line = std::regex_replace(line, std::regex(R"(耗时: \d+秒)"), "耗时: N秒");
        line = std::regex_replace(line, std::regex(R"(images_\d{8}_\d{6}\.zip)"), "images.zip");
        out.push_back(line);
    }
    return out;
}

class Batch : public test::ServerSuite<test::TempDirTest> {
  protected:
    // A CSV table "url,sku" of (path on the server, SKU) rows.
    std::string table(const std::string& name,
                      const std::vector<std::pair<std::string, std::string>>& rows) {
        std::string text = "url,sku\n";
        for (const auto& [path, sku] : rows)
            text += url(path) + "," + sku + "\n";
        test::write_file(tmp.file(name), text);
        return tmp.file(name);
    }

    RunEnd run(const std::vector<std::string>& args, bool unprivileged = false) {
        return BatchProcess(args, tmp.file("stderr.txt"), unprivileged).finish();
    }

    // Waits until the run is in the middle of the held body it writes in `folder`; gives the
    // temporary file's name.
    static std::string wait_for_body(const std::string& folder) {
        const std::string part = test::wait_for_part_file(folder);
        EXPECT_NE(part, "") << "no body being written in " << folder;
        return fs::path(part).filename().string();
    }

    static std::string get(const std::string& path) {
        HttpSession other;
        auto conn = other.open_connection();
        std::string body;
        other.get(
            *conn, url(path), [](const HttpSession::Head&) {},
            [&](const char* data, std::size_t size) {
                body.append(data, size);
                return true;
            });
        return body;
    }

    static void release(const std::string& id) { get("/release/" + id); }
};

TEST_F(Batch, PrintsThePanesLinesAndEndsWithTheRunsStatus) {
    const std::string mixed = table("mixed.csv", {{"/img/png/a.png", "a"},
                                                  {"/img/png/x.png?ct=text/html", "x\x1b[31m"},
                                                  {"/img/jpeg/b.jpg", "b"}});
    const RunEnd failed = run({mixed, "-o", tmp.file("out")});
    EXPECT_EQ(failed.status, 1);
    // The same lines as the window's pane, for the same table; the SKU's escape is cleaned out
    // of its name.
    LogChannel pane;
    test::FakeRunUi ui;
    DownloadEngine engine(pane, ui);
    engine.begin_run();
    engine.download_task(mixed, tmp.file("pane"));
    std::string pane_text;
    for (std::string line; pane.try_pop(line);)
        pane_text += line;
    const std::vector<std::string> shown = messages(failed.out);
    const std::vector<std::string> expected = messages(pane_text);
    EXPECT_EQ(shown, expected);
    EXPECT_THAT(shown, ElementsAre("开始下载 3 个文件", "成功: a.png", expected[2], "成功: b.jpg",
                                   "已创建压缩包: images.zip (包含 2 个文件)",
                                   "完成！成功: 2, 失败: 1, 耗时: N秒"));
    // On a pipe there is no progress line, and nothing for a terminal to obey.
    EXPECT_EQ(failed.out.find('\r'), std::string::npos);
    EXPECT_EQ(failed.out.find('\x1b'), std::string::npos);
    // Standard error holds only what the pane does not show: nothing here.
    EXPECT_EQ(failed.err, "");

    // Verbose: the whole diagnostic log on standard error, escaped the same way.
    const RunEnd verbose = run({mixed, "-o", tmp.file("verbose"), "--verbose"});
    EXPECT_EQ(verbose.status, 1);
    EXPECT_THAT(verbose.err, HasSubstr("] 下载失败 x_[31m: 非图片文件类型\n"));
    EXPECT_EQ(verbose.err.find('\x1b'), std::string::npos);

    const std::string good = table("good.csv", {{"/img/png/a.png", "a"}});
    const RunEnd saved = run({good, "-o", tmp.file("good"), "--quiet"});
    EXPECT_EQ(saved.status, 0);
    EXPECT_THAT(messages(saved.out), ElementsAre("完成！成功: 1, 失败: 0, 耗时: N秒"));
}

// --timeout sets how long a request may go without data; a slow connect is not its business.
TEST_F(Batch, TheReadTimeOutIsTheUsers) {
    const std::string stalled =
        table("stall.csv", {{"/stall/a.png?when=headers&secs=4", "a"}, {"/img/png/b.png", "b"}});
    const RunEnd outcome = run({stalled, "-o", tmp.file("out"), "--timeout", "1"});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_THAT(outcome.out, HasSubstr("下载失败 a: Read timed out (no data for 1 s)"));
    EXPECT_THAT(outcome.out, HasSubstr("成功: b.png"));
}

// A reason phrase is the server's own text: a right-to-left override in it, or a byte that is
// not UTF-8 (0x9B, an 8-bit CSI), reaches the terminal written out, on both streams.
TEST_F(Batch, AServersReasonPhraseIsShownNotObeyed) {
    // "Not \u202Efound \x9B31m"
    const std::string reason = "4e6f7420e280ae666f756e64209b33316d";
    const std::string listed = table("reason.csv", {{"/status/404/a.jpg?reason=" + reason, "a"}});
    const RunEnd outcome = run({listed, "-o", tmp.file("out"), "--verbose"});
    EXPECT_EQ(outcome.status, 1);
    const std::string shown = "下载失败 a: 404 Client Error: Not \\u202efound \\x9b31m for url: ";
    EXPECT_THAT(outcome.out, HasSubstr(shown));
    EXPECT_THAT(outcome.err, HasSubstr(shown));
    for (const std::string& stream : {outcome.out, outcome.err}) {
        EXPECT_EQ(stream.find("\xE2\x80\xAE"), std::string::npos);
        EXPECT_EQ(stream.find('\x9b'), std::string::npos);
    }
}

TEST_F(Batch, RefusesWhatCannotRunWithStatus2BeforeAnyRequest) {
    const std::string good = table("good.csv", {{"/img/png/a.png", "a"}});
    const std::string out = tmp.file("out");
    struct Case {
        std::vector<std::string> args;
        std::string err;  // a part of standard error
        std::string out;  // a part of standard output
    };
    const Case cases[] = {
        {{tmp.file("missing.csv"), "-o", out},
         "数据文件无法读取: " + tmp.file("missing.csv") + ": No such file or directory\n",
         ""},
        {{good, "-o", " \t"}, "输出目录无法创建或写入: 目录名为空\n", ""},
        {{good, "-o", out + "\\"},
         "输出目录无法使用: " + out + "\\: 目录名含有反斜杠（\\），请用 / 分隔目录\n",
         ""},
        {{"", "-o", out}, "数据文件无法读取: 文件名为空\n", ""},
        {{good, "-o", out, "--failed", ""}, "失败列表的文件名为空\n", ""},
        {{"-o", out}, "缺少数据文件路径", ""},
        {{good, "-o", out, "--bogus"}, "无法识别的参数: --bogus", ""},
        {{good, "--failed"}, "选项缺少值: --failed", ""},
        {{"-o", out, "-o", out, good}, "选项只能给出一次: --output\n", ""},
        {{good, "-o", out, "--compress=abc"}, "选项的值无效: --compress=abc\n", ""},
        {{good, "-o", out, "--timeout", "0"}, "选项的值无效: --timeout", ""},
        {{good, "-o", out, "--timeout=abc"}, "选项的值无效: --timeout=abc\n", ""},
        {{good, "-o", out, "--failed", tmp.file("no/such/f.csv")}, "失败列表的目录不存在", ""},
        {{table("empty.csv", {}), "-o", out}, "", "] 系统错误: 未找到有效数据\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        const RunEnd o = run(c.args);
        EXPECT_EQ(o.status, 2);
        EXPECT_THAT(o.err, HasSubstr(c.err));
        EXPECT_THAT(o.out, HasSubstr(c.out));
        EXPECT_FALSE(fs::exists(out));
        EXPECT_FALSE(fs::exists(out + "\\"));
    }
}

TEST_F(Batch, TheFailedListIsATableThatRunsExactlyTheFailuresAgain) {
    const std::string list = tmp.file("failed.csv");
    const std::string first = table("first.csv", {{"/img/png/a.png", "A"},
                                                  {"/status/404/b.png", "B"},
                                                  {"/img/png/r.png?ct=text/plain", "红"},
                                                  {"/img/png/c.png", "C"}});
    EXPECT_EQ(run({first, "-o", tmp.file("out1"), "--failed", list}).status, 1);
    // With a byte-order mark, so that Excel reads it as UTF-8.
    const std::string expected = "\xEF\xBB\xBFsku,url\nB," + url("/status/404/b.png") + "\n红," +
                                 url("/img/png/r.png?ct=text/plain") + "\n";
    EXPECT_EQ(test::read_file(list), expected);
    struct stat st {};
    ASSERT_EQ(::stat(list.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The list is its own input and output: exactly the two items are tried again.
    const RunEnd again = run({list, "-o", tmp.file("out2"), "--failed", list});
    EXPECT_EQ(again.status, 1);
    const std::vector<std::string> lines = messages(again.out);
    ASSERT_EQ(lines.size(), 4u) << again.out;
    EXPECT_EQ(lines[0], "开始下载 2 个文件");
    EXPECT_THAT(lines[1], HasSubstr("下载失败 B: 404"));
    EXPECT_EQ(lines[2], "下载失败 红: 非图片文件类型");
    EXPECT_EQ(test::read_file(list), expected);

    // A run that cannot start leaves it; a run without failures removes it.
    EXPECT_EQ(run({tmp.file("gone.csv"), "--failed", list}).status, 2);
    EXPECT_EQ(test::read_file(list), expected);
    const std::string good = table("good.csv", {{"/img/png/a.png", "A"}});
    EXPECT_EQ(run({good, "-o", tmp.file("out3"), "--failed", list}).status, 0);
    EXPECT_FALSE(fs::exists(list));
    for (const std::string& name : test::names_in(tmp.str()))
        EXPECT_FALSE(name.ends_with(".part")) << name;
}

// A list that cannot be written, or a stale one that cannot be removed, must not pass for the
// run's result: a folder takes the list's name while the run goes.
TEST_F(Batch, AFailedListThatCannotBeWrittenEndsWithStatus2) {
    struct Case {
        std::string id;
        std::vector<std::pair<std::string, std::string>> more_rows;
        std::string err;
    };
    const Case cases[] = {
        {"write", {{"/status/404/b.png", "B"}}, "无法写入失败列表: "},
        {"remove", {}, "无法删除旧的失败列表: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const std::string folder = tmp.file(c.id);
        fs::create_directories(folder);
        const std::string list = folder + "/failed.csv";
        auto rows = c.more_rows;
        rows.insert(rows.begin(), {"/hold/" + c.id + "/h.png", "H"});
        const std::string out = tmp.file("out_" + c.id);
        BatchProcess batch({table(c.id + ".csv", rows), "-o", out, "--failed", list},
                           tmp.file("stderr.txt"));
        wait_for_body(out);
        fs::create_directories(list + "/inside");
        release(c.id);
        const RunEnd o = batch.finish();
        EXPECT_EQ(o.status, 2);
        EXPECT_THAT(o.err, HasSubstr(c.err));
        EXPECT_THAT(o.out, HasSubstr("] 完成！成功: 1, "));
        EXPECT_EQ(test::names_in(folder), std::set<std::string>{"failed.csv"});
    }
}

TEST_F(Batch, AnArchiveThatCannotBeWrittenEndsWithStatus1) {
    const std::string images = table("t.csv", {{"/img/png/a.png", "a"}, {"/img/jpeg/b.jpg", "b"}});
    ASSERT_EQ(run({images, "-o", tmp.file("free")}).status, 0);
    const auto largest =
        std::max(fs::file_size(tmp.file("free/a.png")), fs::file_size(tmp.file("free/b.jpg")));

    // A file-size limit that each image fits under and the archive holding both does not; the
    // limit and the ignored SIGXFSZ pass to the process, and are ours again once it started.
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    const rlimit limit{largest + 16, before.rlim_max};
    const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    BatchProcess batch({images, "-o", tmp.file("limited")}, tmp.file("stderr.txt"));
    ::setrlimit(RLIMIT_FSIZE, &before);
    ::signal(SIGXFSZ, old_handler);

    const RunEnd o = batch.finish();
    EXPECT_EQ(o.status, 1);
    EXPECT_THAT(o.out, HasSubstr("] 压缩包创建失败: File too large: "));
    EXPECT_THAT(o.out, HasSubstr("] 完成！成功: 2, 失败: 0, "));
}

// On a terminal the lines come as they are logged, the progress line keeps time from the start,
// even while the first body is held, and it makes room for every line on either stream.
TEST_F(Batch, OnATerminalTheProgressLineKeepsTimeAndMakesRoomForEveryLine) {
    const std::string t =
        table("tty.csv", {{"/hold/tty/h.png", "H"}, {"/bytes/w?size=1000&ct=image/webp", "W"}});
    BatchProcess batch({t, "-o", tmp.file("out")}, "");
    EXPECT_TRUE(batch.wait_for(std::regex("开始下载 2 个文件")));
    EXPECT_TRUE(batch.wait_for(std::regex(R"(\] 0/2 0\.0% 已用 [1-9]\d*秒)")));
    release("tty");
    const RunEnd o = batch.finish();
    EXPECT_EQ(o.status, 1);
    EXPECT_THAT(o.out, HasSubstr("] 转换失败 W"));
    // Each log line ("[HH:MM:SS] ") and diagnostic line ("[YYYY-MM-DD HH:MM:SS,mmm] ") starts
    // at the start of a line, or where the progress line was just cleared.
    const std::regex stamp(R"(\[(\d{4}-\d\d-\d\d )?\d\d:\d\d:\d\d(,\d{3})?\] )");
    for (std::sregex_iterator it(o.out.begin(), o.out.end(), stamp), end; it != end; ++it) {
        const std::string before = o.out.substr(0, static_cast<std::size_t>(it->position()));
        EXPECT_TRUE(before.empty() || before.ends_with("\n") || before.ends_with("\r\x1b[K"))
            << ::testing::PrintToString(
                   before.substr(before.size() - std::min<std::size_t>(before.size(), 80)));
    }
}

// An interrupt during a body (Ctrl-C, a kill, the terminal closing, Ctrl-\\): the first signal
// cancels like the window's "取消", a second ends the process at once; either way the partial
// file goes.
TEST_F(Batch, AnInterruptCancelsAndASecondOneEndsAtOnce) {
    struct Case {
        std::string id;
        std::vector<int> signals;
        int status;
    };
    for (const Case& c : {Case{"int1", {SIGINT}, 130}, Case{"int2", {SIGINT, SIGTERM}, 143},
                          Case{"hup1", {SIGHUP}, 129}, Case{"quit1", {SIGQUIT}, 131},
                          Case{"hup2", {SIGHUP, SIGHUP}, 129}}) {
        SCOPED_TRACE(c.id);
        const std::string out = tmp.file("out_" + c.id);
        const std::string list = tmp.file("failed_" + c.id + ".csv");
        const std::string held = "/hold/" + c.id + "/h.png";
        const std::string t = table(c.id + ".csv", {{held, "H"}, {"/img/png/b.png", "B"}});
        BatchProcess batch({t, "-o", out, "--failed", list}, tmp.file("stderr.txt"));
        wait_for_body(out);
        ::kill(batch.pid, c.signals[0]);
        // The cancel's line is out at once, while the body is still held.
        EXPECT_TRUE(batch.wait_for(std::regex("正在取消下载")));
        if (c.signals.size() > 1)
            ::kill(batch.pid, c.signals[1]);
        if (c.signals.size() == 1)
            release(c.id);  // the body goes on, and stops at its next piece
        const RunEnd o = batch.finish();
        if (c.signals.size() > 1)
            release(c.id);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(test::names_in(out), std::set<std::string>{});  // no partial file, no archive
        if (c.signals.size() == 1) {
            const std::vector<std::string> lines = messages(o.out);
            EXPECT_THAT(lines, ElementsAre("开始下载 2 个文件", "正在取消下载...",
                                           "完成！成功: 0, 失败: 1, 耗时: N秒 (用户取消)"));
            // The interrupted item, then the one never tried.
            EXPECT_EQ(test::read_file(list), "\xEF\xBB\xBFsku,url\nH," + url(held) + "\nB," +
                                                 url("/img/png/b.png") + "\n");
        } else {
            // What was logged before the end is out.
            EXPECT_THAT(messages(o.out), ElementsAre("开始下载 2 个文件", "正在取消下载..."));
            EXPECT_FALSE(fs::exists(list));
        }
    }
}

// Started with SIGHUP ignored, as nohup starts it, the run goes on when the terminal closes.
TEST_F(Batch, ARunStartedWithHangUpsIgnoredIgnoresThem) {
    const std::string out = tmp.file("out");
    const std::string t = table("nohup.csv", {{"/hold/nohup/h.png", "H"}});
    const auto old_handler = ::signal(SIGHUP, SIG_IGN);
    BatchProcess batch({t, "-o", out}, tmp.file("stderr.txt"));
    ::signal(SIGHUP, old_handler);
    wait_for_body(out);
    ::kill(batch.pid, SIGHUP);
    release("nohup");
    const RunEnd o = batch.finish();
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(test::read_file(out + "/H.png").size(), 200000u);
}

// A run killed in the middle of a body (SIGKILL, a power cut) leaves no file under the SKU's
// name, only its temporary file, which the next run in that folder removes before it saves the
// image under that very name.
TEST_F(Batch, AKilledRunLeavesNoFileUnderItsNameAndTheNextRunClearsUp) {
    const std::string out = tmp.file("out");
    BatchProcess killed({table("slow.csv", {{"/hold/kill/h.png", "SLOW-9"}}), "-o", out},
                        tmp.file("stderr.txt"));
    const std::string part = wait_for_body(out);
    ::kill(killed.pid, SIGKILL);
    EXPECT_EQ(killed.finish().status, 128 + SIGKILL);
    release("kill");
    EXPECT_EQ(test::names_in(out), std::set<std::string>{part});

    const RunEnd again = run({table("again.csv", {{"/img/png/a.png", "SLOW-9"}}), "-o", out});
    EXPECT_EQ(again.status, 0);
    const std::set<std::string> names = test::names_in(out);
    EXPECT_EQ(names.count("SLOW-9.png"), 1u);
    EXPECT_EQ(names.count(part), 0u);
    EXPECT_EQ(names.size(), 2u);  // and the archive
}

// The number of temporary files in `folder`.
std::size_t parts_in(const std::string& folder) {
    std::size_t n = 0;
    for (const std::string& name : test::names_in(folder))
        n += name.ends_with(".part") ? 1 : 0;
    return n;
}

// A run killed while it compresses an image leaves the image under no final name: the body and
// its compressed form are both still temporary files. A rerun that skips existing files
// therefore fetches it.
TEST_F(Batch, ARunKilledWhileCompressingLeavesNoFileUnderTheItemsName) {
    const std::string out = tmp.file("out");
    const std::string t = table("big.csv", {{"/noise/n.png?px=1500", "BIG"}});
    BatchProcess killed({t, "-o", out, "--compress"}, tmp.file("stderr.txt"));
    // The body, then the compressed image beside it.
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (parts_in(out) < 2 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(parts_in(out), 2u);
    ::kill(killed.pid, SIGKILL);
    EXPECT_EQ(killed.finish().status, 128 + SIGKILL);
    EXPECT_EQ(test::names_in(out).count("BIG.png"), 0u);
    EXPECT_EQ(test::names_in(out).size(), parts_in(out));

    const RunEnd again = run({t, "-o", out, "--skip-existing", "--compress"});
    EXPECT_EQ(again.status, 0);
    EXPECT_THAT(messages(again.out), ::testing::Contains("成功: BIG.png"));
    EXPECT_TRUE(test::read_file(out + "/BIG.png").starts_with("\xFF\xD8"));  // compressed
    EXPECT_EQ(parts_in(out), 0u);
}

// One run per output folder: a second run into a folder that a first run holds ends before
// any request, and the first run goes on to its end.
TEST_F(Batch, ASecondRunIntoABusyFolderEndsBeforeAnyRequest) {
    const std::string out = tmp.file("out");
    BatchProcess first({table("first.csv", {{"/hold/busy/h.png", "H"}}), "-o", out},
                       tmp.file("first.txt"));
    wait_for_body(out);
    for (const char* mode : {"--update", "--skip-existing"}) {
        const RunEnd second =
            run({table("second.csv", {{"/img/png/req-second.png", "H"}}), "-o", out, mode});
        EXPECT_EQ(second.status, 2) << mode;
        EXPECT_THAT(second.out, HasSubstr("输出目录正被另一个任务使用: " + out + "\n")) << mode;
    }
    release("busy");
    const RunEnd done = first.finish();
    EXPECT_EQ(done.status, 0);
    EXPECT_EQ(test::read_file(out + "/H.png").size(), 200000u);
    EXPECT_EQ(parts_in(out), 0u);
    EXPECT_THAT(get("/requests"), Not(HasSubstr("req-second")));
}

// A long product name is cut to fit a file name (255 bytes, its number and extension
// included), a control character in a SKU (C0, C1, or one that reorders what is shown) becomes
// "_", and a SKU of dots alone is named "_": in the folder and in the archive, which holds every
// saved file, whether the folder numbers or mirrors.
TEST_F(Batch, LongAndControlCharacterSkusSaveUnderNamesThatFit) {
    std::string long_name;
    for (int i = 0; i < 100; ++i)
        long_name += "商";
    const std::string names_table =
        table("names.csv", {{"/img/jpeg/a.jpg", long_name},
                            {"/img/jpeg/b.jpg", long_name},
                            {"/img/webp/c", long_name},
                            {"/img/png/d.png", "ESC\x1b]0;title\x07"},
                            {"/img/png/e.png", "C1\u0085\u009b[31m"},
                            {"/img/png/f.png", "gpj\u202e\u2066.exe\u2069"},
                            {"/img/webp/g", "..."},
                            {"/img/webp/h", "..."}});
    const std::string cut = long_name.substr(0, 83 * 3);
    const std::set<std::string> expected{cut + ".jpg",   cut + "_1.jpg", "ESC_]0;title_.png",
                                         "C1__[31m.png", cut + "_2.jpg", "gpj__.exe_.png",
                                         "_.jpg",        "__1.jpg"};
    int n = 0;
    for (const std::vector<std::string>& mode :
         {std::vector<std::string>{}, std::vector<std::string>{"--update"}}) {
        SCOPED_TRACE(mode.empty() ? "numbered" : mode[0]);
        const std::string out = tmp.file("out" + std::to_string(n++));
        std::vector<std::string> args{names_table, "-o", out};
        args.insert(args.end(), mode.begin(), mode.end());
        const RunEnd o = run(args);
        EXPECT_EQ(o.status, 0) << o.out;
        std::set<std::string> images = test::names_in(out);
        std::string archive;
        for (const std::string& name : images) {
            if (name.starts_with("images") && name.ends_with(".zip"))
                archive = name;
        }
        images.erase(archive);
        EXPECT_EQ(images, expected);
        std::string members;
        ASSERT_EQ(test::run_command(std::string(KESTROVA_PYTHON) +
                                        " -c 'import sys,zipfile; z=zipfile.ZipFile(sys.argv[1]);"
                                        " assert z.testzip() is None;"
                                        " print(\"\\n\".join(sorted(z.namelist())))' '" +
                                        out + "/" + archive + "'",
                                    &members),
                  0);
        std::string listed;  // a set of UTF-8 texts is in code point order, as Python sorts
        for (const std::string& name : expected)
            listed += name + "\n";
        EXPECT_EQ(members, listed);
    }
}

// What can be found before the first request is found then: status 2, the path and the cause,
// and no request made. The unwritable cases run as an unprivileged user.
TEST_F(Batch, ChecksTheTableAndTheFoldersBeforeAnyRequest) {
    // The unprivileged user must reach the test's files.
    fs::permissions(tmp.path(), fs::perms::all, fs::perm_options::add);
    const std::string unreadable = table("unreadable.csv", {{"/img/png/req-unreadable.png", "U"}});
    fs::permissions(unreadable, fs::perms::none);
    const std::string locked = tmp.file("locked");
    fs::create_directories(locked + "/out");
    fs::permissions(locked + "/out", fs::perms::owner_all | fs::perms::group_read |
                                         fs::perms::group_exec | fs::perms::others_read |
                                         fs::perms::others_exec);
    fs::permissions(locked, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    const std::string free_out = tmp.file("free");
    const std::string pipe = tmp.file("pipe.csv");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::string a_file = tmp.file("a_file");
    test::write_file(a_file, "");
    const std::string workbook = tmp.file("book.xlsx");
    fs::copy_file(test::data_path("input/fixtures/openpyxl.xlsx"), workbook);
    const std::string book_bytes = test::read_file(workbook);
    auto items = [&](const std::string& id) {
        return table(id + ".csv", {{"/img/png/req-" + id + ".png", "A"}});
    };
    struct Case {
        std::string id;
        std::vector<std::string> args;
        bool unprivileged;
        std::string err;  // a part of standard error
        std::string out;  // a part of standard output
    };
    const Case cases[] = {
        {"missing",
         {tmp.file("missing.csv"), "-o", free_out},
         false,
         "数据文件无法读取: " + tmp.file("missing.csv") + ": No such file or directory\n",
         ""},
        {"folder",
         {locked, "-o", free_out},
         false,
         "数据文件无法读取: " + locked + ": Is a directory\n",
         ""},
        {"pipe",
         {pipe, "-o", free_out},
         false,
         "数据文件无法读取: " + pipe + ": 不是普通文件\n",
         ""},
        {"unreadable",
         {unreadable, "-o", free_out},
         true,
         "数据文件无法读取: " + unreadable + ": Permission denied\n",
         ""},
        {"out-unwritable",
         {items("out-unwritable"), "-o", locked + "/out"},
         true,
         "",
         "] 系统错误: 输出目录无法创建或写入: " + locked + "/out: Permission denied\n"},
        {"out-uncreatable",
         {items("out-uncreatable"), "-o", locked + "/new"},
         true,
         "",
         "] 系统错误: 输出目录无法创建或写入: " + locked + "/new: Permission denied\n"},
        {"out-file",
         {items("out-file"), "-o", a_file},
         false,
         "",
         "] 系统错误: 输出目录无法创建或写入: " + a_file + ": 不是目录\n"},
        {"failed-unwritable",
         {items("failed-unwritable"), "-o", free_out, "--failed", locked + "/failed.csv"},
         true,
         "失败列表的目录无法写入: " + locked + ": Permission denied\n",
         ""},
        {"failed-workbook",
         {workbook, "-o", free_out, "--failed", workbook},
         false,
         "失败列表不能覆盖数据文件: " + workbook + ": ",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const RunEnd o = run(c.args, c.unprivileged);
        EXPECT_EQ(o.status, 2);
        EXPECT_THAT(o.err, HasSubstr(c.err));
        EXPECT_THAT(o.out, HasSubstr(c.out));
        EXPECT_FALSE(fs::exists(free_out));
        EXPECT_EQ(test::names_in(locked), (std::set<std::string>{"out"}));
        EXPECT_EQ(test::names_in(locked + "/out"), std::set<std::string>{});
    }
    EXPECT_EQ(test::read_file(workbook), book_bytes);
    EXPECT_THAT(get("/requests"), Not(HasSubstr("/req-")));
}

TEST_F(Batch, PrintsItsVersionAndHelp) {
    for (const char* flag : {"--version", "-V"}) {
        const RunEnd o = run({flag});
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.out, "kestrova-batch 2.11.0\n");
    }
    // In the words of the window and the manual.
    const RunEnd help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_THAT(help.out, HasSubstr("以货号命名"));
}

// The modification times of the files in `folder`, by name.
std::map<std::string, std::int64_t> times_in(const std::string& folder) {
    std::map<std::string, std::int64_t> out;
    for (const std::string& name : test::names_in(folder)) {
        struct stat st {};
        EXPECT_EQ(::stat((folder + "/" + name).c_str(), &st), 0);
        out[name] = st.st_mtim.tv_sec;
    }
    return out;
}

// A folder kept up to date from its table: the second night asks the server about each image
// and gets 304s, so nothing is transferred, renamed or archived twice (the archive stays); a
// changed image replaces its file; repeated SKUs keep their numbers.
TEST_F(Batch, UpdateBringsTheFolderUpToDateWithConditionalRequests) {
    const std::string out = tmp.file("out");
    const std::string lm = "lm=1700000000";
    auto night = [&](const std::string& b_lm) {
        return table("night.csv", {{"/img/png/a.png?" + lm, "A"},
                                   {"/img/jpeg/b.jpg?" + b_lm, "B"},
                                   {"/img/webp/c?" + lm, "C"},
                                   {"/img/png/a2.png?" + lm, "A"},
                                   {"/status/404/d.png", "A"}});
    };
    const RunEnd first = run({night(lm), "-o", out, "--update", "--compress"});
    EXPECT_EQ(first.status, 1);
    const std::set<std::string> files{"A.png", "A_1.png", "B.jpg", "C.jpg", "images.zip"};
    EXPECT_EQ(test::names_in(out), files);
    auto times = times_in(out);
    for (const char* image : {"A.png", "A_1.png", "B.jpg", "C.jpg"})
        EXPECT_EQ(times[image], 1700000000) << image;  // the server's time, after compression
    const std::string a_bytes = test::read_file(out + "/A.png");
    EXPECT_TRUE(a_bytes.starts_with("\xFF\xD8"));  // compressed

    const RunEnd second = run({night(lm), "-o", out, "--update", "--compress"});
    EXPECT_EQ(second.status, 1);
    EXPECT_THAT(
        messages(second.out),
        ElementsAre("开始下载 5 个文件", "未变: A.png", "未变: B.jpg", "未变: C.jpg",
                    "未变: A_1.png", HasSubstr("下载失败 A: 404"),
                    "压缩包未变: images.zip (包含 4 个文件)", "完成！成功: 4, 失败: 1, 耗时: N秒"));
    EXPECT_EQ(test::names_in(out), files);
    EXPECT_EQ(test::read_file(out + "/A.png"), a_bytes);
    std::string members;
    ASSERT_EQ(test::run_command(std::string(KESTROVA_PYTHON) +
                                    " -c 'import sys,zipfile; z=zipfile.ZipFile(sys.argv[1]);"
                                    " assert z.testzip() is None;"
                                    " print(\" \".join(sorted(z.namelist())))' '" +
                                    out + "/images.zip'",
                                &members),
              0);
    EXPECT_EQ(members, "A.png A_1.png B.jpg C.jpg\n");

    // B changed on the server: it replaces its file, whole, under the same name.
    const RunEnd third = run({night("lm=1800000000"), "-o", out, "--update"});
    EXPECT_THAT(messages(third.out), ::testing::Contains("成功: B.jpg"));
    EXPECT_EQ(test::names_in(out), files);
    times = times_in(out);
    EXPECT_EQ(times["B.jpg"], 1800000000);
    EXPECT_EQ(test::read_file(out + "/B.jpg").substr(0, 2), "\xFF\xD8");
    EXPECT_EQ(times["A.png"], 1700000000);
}

// --skip-existing asks nothing about what the folder holds, and a retry list from a mirrored
// run names its items as that run did.
TEST_F(Batch, SkipExistingAsksNothingAndRetryListsKeepTheMirroredNames) {
    const std::string out = tmp.file("out");
    const std::string list = tmp.file("retry.csv");
    const RunEnd first =
        run({table("t.csv",
                   {{"/img/png/x.png", "X"}, {"/status/404/x2.png", "X"}, {"/status/404/y", "Y"}}),
             "-o", out, "--update", "--failed", list});
    EXPECT_EQ(first.status, 1);
    EXPECT_EQ(test::read_file(list), "\xEF\xBB\xBFsku,url\nX_1," + url("/status/404/x2.png") +
                                         "\nY," + url("/status/404/y") + "\n");
    const RunEnd retry = run({list, "-o", out, "--update", "--failed", list});
    EXPECT_THAT(messages(retry.out), ::testing::Contains(HasSubstr("下载失败 X_1: 404")));

    const RunEnd skip =
        run({table("s.csv", {{"/img/png/x.png?id=skip", "X"}, {"/img/png/z.png", "Z"}}), "-o", out,
             "--skip-existing"});
    EXPECT_EQ(skip.status, 0);
    EXPECT_THAT(messages(skip.out), ElementsAre("开始下载 2 个文件", "已存在: X.png", "成功: Z.png",
                                                "已创建压缩包: images.zip (包含 1 个文件)",
                                                "完成！成功: 2, 失败: 0, 耗时: N秒"));
    EXPECT_THAT(get("/requests"), Not(HasSubstr("id=skip")));
    // A run that saved nothing new leaves no archive of nothing.
    const RunEnd again = run({table("s2.csv", {{"/img/png/x.png", "X"}, {"/img/png/z.png", "Z"}}),
                              "-o", out, "--skip-existing"});
    EXPECT_THAT(messages(again.out),
                ElementsAre("开始下载 2 个文件", "已存在: X.png", "已存在: Z.png",
                            "完成！成功: 2, 失败: 0, 耗时: N秒"));
    // Every item is in place: that is a success, archive or not.
    EXPECT_EQ(again.status, 0);
    // A link holding an item's name is never brought up to date, and says why in our words.
    fs::create_symlink("Z.png", out + "/L.png");
    const RunEnd link = run({table("l.csv", {{"/img/png/l.png", "L"}}), "-o", out, "--update"});
    EXPECT_EQ(link.status, 1);
    EXPECT_THAT(messages(link.out),
                ::testing::Contains(HasSubstr("L: 文件名已被链接或目录占用: L.png")));
    EXPECT_EQ(
        run({table("u.csv", {{"/img/png/a.png", "A"}}), "-o", out, "--update", "--skip-existing"})
            .status,
        2);
}

}  // namespace

// Pictures of the workbook that cannot be extracted fail their items with their own causes; the
// retry list, which holds addresses to fetch again, leaves them out and says so.
TEST_F(Batch, PicturesThatCannotBeExtractedFailAloneAndStayOutOfTheRetryList) {
    const std::string book = tmp.file("pictures.xlsx");
    test::write_file(
        tmp.file("break.py"),
        "import sys, zipfile\n"
        "src = zipfile.ZipFile(sys.argv[1])\n"
        "with zipfile.ZipFile(sys.argv[2], 'w', zipfile.ZIP_DEFLATED) as out:\n"
        "    for info in src.infolist():\n"
        "        if info.filename == 'xl/media/image3.gif':\n"
        "            continue\n"
        "        data = src.read(info)\n"
        "        if info.filename == 'xl/media/image5.bmp':\n"
        "            data = b'\\x01\\x00\\x00\\x00' + bytes(36) + b' EMF' + bytes(40)\n"
        // A PNG signature and nothing but zeros, shown by two anchors.
        "        if info.filename == 'xl/media/image1.png':\n"
        "            data = b'\\x89PNG\\r\\n\\x1a\\n' + bytes(8 << 20)\n"
        "        if info.filename == 'xl/drawings/_rels/drawing1.xml.rels':\n"
        "            data = data.replace(b'image2.jpeg', b'image1.png')\n"
        "        out.writestr(info, data)\n");
    ASSERT_EQ(
        test::run_command(std::string(KESTROVA_PYTHON) + " " + tmp.file("break.py") + " " +
                          test::data_path("input/fixtures/xlsxwriter_pictures.xlsx") + " " + book),
        0);
    const std::string list = tmp.file("failed.csv");
    const RunEnd o = run({book, "-o", tmp.file("out"), "--failed", list});
    EXPECT_EQ(o.status, 1);
    EXPECT_THAT(o.out, HasSubstr("图片提取失败 XP-3: 工作簿中找不到图片: xl/media/image3.gif"));
    EXPECT_THAT(o.out, HasSubstr("图片提取失败 XP-4: 图片格式无法解码"));
    EXPECT_THAT(o.out, HasSubstr("图片提取失败 XP-1: 图片数据已损坏"));
    EXPECT_THAT(o.out, HasSubstr("图片提取失败 XP-2: 图片数据已损坏"));
    EXPECT_THAT(o.err, HasSubstr("失败列表未包含 4 张工作簿内的图片"));
    EXPECT_EQ(test::names_in(tmp.file("out")).count("XP-1.png"), 0u);
    EXPECT_EQ(parts_in(tmp.file("out")), 0u);
    EXPECT_FALSE(fs::exists(list));
    EXPECT_TRUE(fs::exists(tmp.file("out/XP-3.png")));
}

// Reruns over pictures of the workbook: --skip-existing keeps a picture's file as it is;
// --update rewrites it only when its bytes differ from the picture's.
TEST_F(Batch, RerunsTreatPicturesAsFilesOfTheTable) {
    const std::string book = test::data_path("input/fixtures/openpyxl_pictures.xlsx");
    const std::string out = tmp.file("out");
    EXPECT_EQ(run({book, "-o", out, "--skip-existing"}).status, 0);
    const std::string red = out + "/OP-1.png";
    const std::string original = test::read_file(red);
    test::write_file(red, "changed");
    const RunEnd skip = run({book, "-o", out, "--skip-existing"});
    EXPECT_THAT(skip.out, HasSubstr("已存在: OP-1.png"));
    EXPECT_EQ(test::read_file(red), "changed");

    const RunEnd update = run({book, "-o", out, "--update"});
    EXPECT_EQ(update.status, 0);
    EXPECT_THAT(update.out, HasSubstr("成功: OP-1.png"));
    EXPECT_THAT(update.out, HasSubstr("未变: OP-2.gif"));
    EXPECT_EQ(test::read_file(red), original);
}

}  // namespace kestrova

namespace kestrova {
namespace {

// --jobs changes when items run, never what they become: the same files under the same names,
// the same retry list and the same lines (in the order the items finish), whether the names
// are numbered by duplicate SKUs, one of them fails, or the images are the workbook's pictures.
TEST_F(Batch, AnyNumberOfJobsGivesTheSameNamesAndFiles) {
    const std::string dups = table("dups.csv", {{"/img/png/a.png?lm=1700000000", "A"},
                                                {"/img/jpeg/b.jpg", "A"},
                                                {"/status/404/c.jpg", "A"},
                                                {"/img/webp/d?lm=1700000000", "A"},
                                                {"/img/gif/e.gif", "B"},
                                                {"/img/png/f.png", "A"}});
    fs::create_directories(tmp.file("pre"));
    test::write_file(tmp.file("pre/A.png"), "already here");
    for (const std::string& input : {dups, test::data_path("input/fixtures/openpyxl_pictures.xlsx"),
                                     test::data_path("input/fixtures/xlsxwriter_pictures.xlsx")}) {
        SCOPED_TRACE(input);
        std::map<std::string, std::map<std::string, std::string>> files;
        std::map<std::string, std::multiset<std::string>> lines;
        std::map<std::string, std::string> retry;
        for (const std::string jobs : {"1", "4"}) {
            const std::string out = tmp.file("run" + jobs);
            fs::remove_all(out);
            fs::create_directories(out);
            fs::copy_file(tmp.file("pre/A.png"), out + "/A.png");
            const RunEnd o =
                run({input, "-o", out, "--jobs", jobs, "--failed", tmp.file("failed.csv")});
            EXPECT_EQ(o.status, input == dups ? 1 : 0);
            for (const std::string& name : test::names_in(out)) {
                if (!name.starts_with("images_"))
                    files[jobs][name] = test::read_file(out + "/" + name);
            }
            for (const std::string& line : messages(o.out))
                lines[jobs].insert(line);
            retry[jobs] =
                fs::exists(tmp.file("failed.csv")) ? test::read_file(tmp.file("failed.csv")) : "";
        }
        EXPECT_EQ(files["1"], files["4"]);
        EXPECT_EQ(lines["1"], lines["4"]);
        EXPECT_EQ(retry["1"], retry["4"]);
        if (input == dups) {
            // The failed row keeps its number; the folder's own A.png stays as it was.
            EXPECT_EQ(files["4"].count("A_1.jpg"), 0u);
            EXPECT_EQ(files["4"].count("A_2.jpg"), 1u);
            EXPECT_EQ(files["4"].count("A_1.png"), 1u);
            EXPECT_EQ(files["4"].count("A_2.png"), 1u);
            EXPECT_EQ(files["4"]["A.png"], "already here");
            EXPECT_THAT(retry["4"], HasSubstr("/status/404/c.jpg"));
            // The server's time is the file's in a plain run too, so the next --update asks
            // about it.
            struct stat st {};
            ASSERT_EQ(::stat(tmp.file("run4/A_1.png").c_str(), &st), 0);
            EXPECT_EQ(st.st_mtim.tv_sec, 1700000000);
        }
    }
}

}  // namespace
}  // namespace kestrova
