/*
 * Checks that a message reaches stderr under a date and millisecond stamp, and that a channel also
 * queues it under a shorter time-only stamp. Stderr is captured around the logging calls and the
 * queue is emptied afterwards with try_pop, so one message can be compared on both routes.
 */
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "common/diag_log.hpp"
#include "common/log_channel.hpp"

using namespace kestrova;

TEST(DiagLog, LineFormatShowsNoLevelAndKeepsTheMessageUnformatted) {
    diag_log_setup();
    testing::internal::CaptureStderr();
    diag_info("100% {} 完成");
    diag_error("转换失败 a.webp: bad");
    const std::string err = testing::internal::GetCapturedStderr();
    const std::regex line(
        R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3}\] 100% \{\} 完成\n)"
        R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3}\] 转换失败 a\.webp: bad\n)");
    EXPECT_TRUE(std::regex_match(err, line)) << err;
}

TEST(LogChannel, QueuesTimeStampedLinesInOrderFromAnyThread) {
    diag_log_setup();
    LogChannel ch;
    testing::internal::CaptureStderr();
    ch.log("first");
    // Joining before the capture ends and before the first pop means the second message is
    // complete and surely queued behind the first.
    std::thread([&] { ch.log("second\nline"); }).join();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("] second\nline\n"), std::string::npos);

    std::string a, b, c;
    ASSERT_TRUE(ch.try_pop(a));
    ASSERT_TRUE(ch.try_pop(b));
    EXPECT_FALSE(ch.try_pop(c));
    EXPECT_TRUE(std::regex_match(a, std::regex(R"(\[\d{2}:\d{2}:\d{2}\] first\n)"))) << a;
    EXPECT_TRUE(std::regex_match(b, std::regex(R"(\[\d{2}:\d{2}:\d{2}\] second\nline\n)"))) << b;

    ch.log("x");
    ch.clear();
    EXPECT_FALSE(ch.try_pop(c));
}

TEST(LogChannel, ControlCharactersReachStderrEscapedAndThePaneAsTheyAre) {
    diag_log_setup();
    LogChannel ch;
    // A SKU that would recolour the terminal and set its title.
    const std::string sku =
        "SKU\x1b[31m\x1b]0;owned\x07\xC2\x9b"
        "2J";
    testing::internal::CaptureStderr();
    ch.log("下载失败 " + sku + ": 404\n第二行\t列");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("] 下载失败 SKU\\x1b[31m\\x1b]0;owned\\x07\\u009b2J: 404\n第二行\t列\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find('\x1b'), std::string::npos);

    std::string line;
    ASSERT_TRUE(ch.try_pop(line));
    EXPECT_NE(line.find("] 下载失败 " + sku + ": 404\n第二行\t列\n"), std::string::npos);
}
