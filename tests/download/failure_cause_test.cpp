// The causes a user reads for failed requests, from real failures of the loopback servers.
#include "download/failure_cause.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>

#include "download/http_session.hpp"
#include "server_suite.hpp"
#include "support/temp_dir.hpp"

namespace kestrova {
namespace {

using namespace std::chrono_literals;
using ::testing::MatchesRegex;

// Fetches the URL on a connection of its own and returns the text a user would read for the
// failure. Both callbacks accept whatever arrives, so they never end the transfer themselves.
std::string cause_of(const HttpSession& session, const std::string& url) {
    auto conn = session.open_connection();
    try {
        session.get(
            *conn, url, [](const HttpSession::Head&) {},
            [](const char*, std::size_t) { return true; });
    } catch (const std::exception& e) {
        // Converted inside the handler, while the caught object still exists, and passed by
        // reference, so its real type is not sliced away.
        return failure_cause(e);
    }
    // Matches none of the expected patterns, so a request that unexpectedly succeeds shows up as a
    // readable mismatch.
    return "(no failure)";
}

class FailureCause : public test::ServerSuite<> {};

TEST_F(FailureCause, EachKindOfFailureInTheProgramsWords) {
    HttpSession session;
    // The read time-out is well under the 4 s stall below, and it is the 1 in the expected "1 秒".
    session.set_test_options({.connect_timeout = 2000ms, .read_timeout = 1000ms});
    const std::string refused =
        "http://127.0.0.1:" + std::to_string(test::refused_port()) + "/x.jpg";
    struct Case {
        std::string url;
        std::string cause;  // a regular expression over the whole text
    };
    // Full-width parentheses are ordinary characters to the regex and need no escape, unlike the
    // dots of the address. The 4 attempts are the first one plus Config::MAX_RETRIES, so that row
    // depends on the constant.
    const Case cases[] = {
        {url("/status/404/x.jpg"), "服务器返回 404（没有这个文件）"},
        {url("/status/403"), "服务器返回 403（拒绝访问）"},
        {url("/status/503"), "服务器返回 503（服务暂时不可用）"},
        {url("/status/599"), "服务器返回 599（服务器出错）"},
        {url("/status/418"), "服务器返回 418（请求被拒绝，服务器说明: I'm a Teapot）"},
        // A reason of the server's own says more than the status; a standard one, in any case,
        // does not.
        {url("/status/404?reason=" + std::string("51756f7461206578636565646564")),
         "服务器返回 404（没有这个文件，服务器说明: Quota exceeded）"},
        {url("/status/404?reason=" + std::string("6e6f7420666f756e64")),
         "服务器返回 404（没有这个文件）"},
        {refused,
         "无法连接到服务器，已尝试 4 次（Failed to connect to 127\\.0\\.0\\.1 port [0-9]+ after "
         "[0-9]+ ms: Couldn't connect to server）"},
        {url("/stall/x?when=body&secs=4"), "读取超时: 1 秒没有收到数据"},
        {url("/drop/x.png"),
         "传输中断，文件不完整（transfer closed with 50000 bytes remaining to read）"},
        {url("/redirect/30/img/png/x"), "重定向次数过多（超过 30 次）"},
        {url("/redirect-to?url=ftp://127.0.0.1/x"),
         "网址无效或不是 http/https 网址（Protocol \"ftp\" not supported.*）"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_THAT(cause_of(session, c.url), MatchesRegex(c.cause));
    }
}

TEST(FailureCauseTls, ACertificateThatCannotBeVerified) {
    // Declared before the server, so it is destroyed after the server that was given its key and
    // certificate.
    test::TempDir ca;
    test::make_test_ca(ca.str());
    const test::LoopbackServer server({"--tls", ca.file("server.pem"), ca.file("server.key")});
    // The system store does not know the test authority.
    HttpSession session;
    EXPECT_THAT(cause_of(session, server.url("/img/jpeg/a.jpg")),
                MatchesRegex("服务器证书无法验证（SSL certificate problem: .+）"));
}

TEST(FailureCauseOther, TheProgramsOwnTextsStayAsTheyAre) {
    EXPECT_EQ(failure_cause(std::runtime_error("非图片文件类型")), "非图片文件类型");
    // A thrown int has no what() to show, so a fixed text is expected.
    EXPECT_EQ(failure_cause(std::make_exception_ptr(42)), "未知错误");
}

}  // namespace
}  // namespace kestrova
