// The whole process: closing the window during a run ends it promptly, without the worker,
// and without a half-written file in the output folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "app_test_support.hpp"

using namespace kestrova::test;
namespace fs = std::filesystem;

extern char** environ;

namespace {

// Milliseconds since the epoch of a diagnostic time stamp "YYYY-MM-DD HH:MM:SS,mmm" (local).
long long stamp_ms(const std::smatch& m) {
    std::tm tm{};
    tm.tm_year = std::stoi(m[1]) - 1900;
    tm.tm_mon = std::stoi(m[2]) - 1;
    tm.tm_mday = std::stoi(m[3]);
    tm.tm_hour = std::stoi(m[4]);
    tm.tm_min = std::stoi(m[5]);
    tm.tm_sec = std::stoi(m[6]);
    tm.tm_isdst = -1;
    return static_cast<long long>(std::mktime(&tm)) * 1000 + std::stoi(m[7]);
}

long long now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

TEST(Process, CloseDuringARunEndsAtOnceAndRemovesThePartialFile) {
    TempDir tmp;
    LoopbackServer server;
    const std::string table = tmp.file("t.csv");
    const std::string out = tmp.file("out");
    write_table(table, {{server.url("/img/a.png"), "a"}, {server.url("/stall/s.jpg"), "s"}});
    const std::string err_path = tmp.file("stderr.txt");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    char* argv[] = {const_cast<char*>(KESTROVA_CLOSE_HELPER), const_cast<char*>(table.c_str()),
                    const_cast<char*>(out.c_str()), const_cast<char*>(out.c_str()), nullptr};
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, KESTROVA_CLOSE_HELPER, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);

    int status = 0;
    long long ended = 0;
    for (int i = 0; i < 3000; ++i) {  // at most 30 s; the slow body alone takes 30 s
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            ended = now_ms();
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        FAIL() << "the process did not end\n" << read_file(err_path);
    }
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);

    // Every diagnostic line: "[YYYY-MM-DD HH:MM:SS,mmm] message", no level, no source.
    const std::string err = read_file(err_path);
    const std::regex line_re(
        R"(^\[(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2}),(\d{3})\] (.*)$)");
    std::istringstream lines(err);
    std::string line;
    long long cancel_at = 0;
    bool saw_start = false;
    while (std::getline(lines, line)) {
        std::smatch m;
        // Qt's own platform notes are not ours; every line of ours has the format.
        if (line.rfind("[", 0) != 0)
            continue;
        ASSERT_TRUE(std::regex_match(line, m, line_re)) << line;
        if (m[8] == "正在取消下载...")
            cancel_at = stamp_ms(m);
        if (m[8] == "开始下载 2 个文件")
            saw_start = true;
    }
    EXPECT_TRUE(saw_start) << err;
    ASSERT_GT(cancel_at, 0) << err;
    const long long close_ms = ended - cancel_at;
    std::printf("process ended %lld ms after the confirmed close\n", close_ms);
    RecordProperty("close_ms", static_cast<int>(close_ms));
    // The window waits its 500 ms, then the process does not wait for the stalled worker.
    EXPECT_GE(close_ms, 450);
    EXPECT_LT(close_ms, 10000);

    // The finished image stays; the one being written, whose worker was still waiting for the
    // rest of its body, is gone.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(out))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"a.png"});
}
