/*
 * Checks HttpSession::get against loopback servers: what the callbacks receive, which failures
 * throw and with what text, when a connection is retried or reused, and how redirects, cookies and
 * certificates are treated. Many tests go through fetch(), which gathers the callbacks' data, the
 * result and any HttpError into one Fetched value to assert on. Cookies and options belong to the
 * session, while connections are opened from it separately, so a test chooses what its requests
 * share by choosing which of the two it reuses.
 */
#include "download/http_session.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>

#include "server_suite.hpp"
#include "support/temp_dir.hpp"

namespace kestrova {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// What one request produced. After a failure `result` keeps its defaults, but `head` and `body`
// still hold whatever was handed on before the error.
struct Fetched {
    bool head_called = false;
    HttpSession::Head head;
    std::string body;
    std::size_t max_piece = 0;
    HttpSession::Result result;
    std::string error;  // empty when get() did not throw
};

// Only HttpError becomes text; an exception of another type escapes and fails the test. The caller
// supplies the connection, so it decides which requests share one.
Fetched fetch(const HttpSession& session, HttpConnection& conn, const std::string& url) {
    Fetched f;
    try {
        f.result = session.get(
            conn, url,
            [&](const HttpSession::Head& h) {
                f.head_called = true;
                f.head = h;
            },
            [&](const char* data, std::size_t n) {
                f.max_piece = std::max(f.max_piece, n);
                f.body.append(data, n);
                return true;
            });
    } catch (const HttpError& e) {
        f.error = e.what();
    }
    return f;
}

class HttpSessionTest : public test::ServerSuite<> {
  protected:
    // Opens a new connection for each call, so between two calls only the session's own state,
    // such as cookies and time-outs, carries over.
    Fetched get(const std::string& path) {
        auto conn = session.open_connection();
        return fetch(session, *conn, url(path));
    }

    // GoogleTest builds a new fixture object for each test, so cookies and test options set here
    // do not leak into the next one.
    HttpSession session;
};

TEST_F(HttpSessionTest, HeadOfTheFinalResponseAndItsBody) {
    struct Case {
        std::string path;
        long status;
        bool has_type;
        // Compared exactly as the server sent it, letter case included.
        std::string type;
        // 0 means the size is not compared. For the gzip row it is the size after decoding.
        std::size_t body_size;
    };
    const Case cases[] = {
        {"/img/png/a.png", 200, true, "image/png", 0},
        {"/img/png/a?ct=Image/JPEG", 200, true, "Image/JPEG", 0},
        {"/img/png/a?ct=none", 200, false, "", 0},
        // The 302s say text/html; the final response says nothing, and that is what counts.
        {"/redirect/3/img/png/x?ct=none", 200, false, "", 0},
        {"/redirect/2/img/gif/x", 200, true, "image/gif", 0},
        // The most redirects followed: 29 + 1 hops.
        {"/redirect/29/img/gif/x", 200, true, "image/gif", 0},
        {"/empty/x.png", 200, true, "image/png", 0},
        {"/gzip/x?size=100000", 200, true, "image/png", 100000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const Fetched f = get(c.path);
        // A failed request leaves the other fields at their defaults, so the test stops here
        // rather than report mismatches that only follow from the error.
        ASSERT_EQ(f.error, "");
        ASSERT_TRUE(f.head_called);
        EXPECT_TRUE(f.result.complete);
        EXPECT_EQ(f.head.status, c.status);
        EXPECT_EQ(f.head.has_content_type, c.has_type);
        EXPECT_EQ(f.head.content_type, c.type);
        if (c.body_size) {
            EXPECT_EQ(f.body.size(), c.body_size);
        }
        // Decoded gzip arrives in larger blocks; the pieces handed on are never above 8192.
        EXPECT_LE(f.max_piece, Config::CHUNK_SIZE);
    }
    // The head carries the address of the last hop, not the one asked for.
    EXPECT_EQ(get("/redirect/2/img/png/x").head.url, url("/img/png/x"));
}

TEST_F(HttpSessionTest, FailuresAndTheirTexts) {
    struct Case {
        std::string path;
        std::string error;  // full text, or a part of it
        // Status errors are compared whole because the address in them matters:
        // /redirect/1/status/403 has to name /status/403, where the error arose, and not the
        // address requested.
        bool exact;
    };
    const Case cases[] = {
        {"/status/404/x.jpg", "404 Client Error: Not Found for url: " + url("/status/404/x.jpg"),
         true},
        {"/status/500", "500 Server Error: Internal Server Error for url: " + url("/status/500"),
         true},
        {"/redirect/1/status/403", "403 Client Error: Forbidden for url: " + url("/status/403"),
         true},
        {"/redirect-to?url=file:///etc/passwd", "Protocol \"file\" not supported", false},
        {"/redirect-to?url=ftp://127.0.0.1/x", "Protocol \"ftp\" not supported", false},
        {"/redirect/30/img/png/x", "Maximum (30) redirects followed", false},
        {"/drop/x.png", "transfer closed", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const Fetched f = get(c.path);
        if (c.exact) {
            EXPECT_EQ(f.error, c.error);
        } else {
            EXPECT_THAT(f.error, HasSubstr(c.error));
        }
    }
    // An error status is refused before any body is handed on.
    const Fetched f = get("/status/404");
    EXPECT_FALSE(f.head_called);
    EXPECT_EQ(f.body, "");
}

TEST_F(HttpSessionTest, SendsTheUserAgentAndKeepsCookiesAcrossPools) {
    const Fetched echo = get("/echo/x");
    EXPECT_THAT(echo.body, HasSubstr("User-Agent: Mozilla/5.0 (Windows NT 10.0; Win64; x64)\n"));
    EXPECT_THAT(echo.body, HasSubstr("Accept-Encoding: "));

    // The refusal before any cookie is set shows that the later success is due to the cookie.
    EXPECT_EQ(get("/need-cookie/png/x").error,
              "403 Client Error: Forbidden for url: " + url("/need-cookie/png/x"));
    {
        // This connection is gone before the next request, so the cookie can only come from the
        // session.
        auto first_run = session.open_connection();
        EXPECT_EQ(fetch(session, *first_run, url("/set-cookie/png/x")).error, "");
    }
    // A later pool (the next run) sends the cookie back; another session does not.
    EXPECT_EQ(get("/need-cookie/png/x").error, "");
    HttpSession other;
    auto conn = other.open_connection();
    EXPECT_THAT(fetch(other, *conn, url("/need-cookie/png/x")).error, StartsWith("403"));
}

TEST_F(HttpSessionTest, APoolReusesItsConnectionAndClosesItWhenDestroyed) {
    auto run1 = session.open_connection();
    // The test takes the body of /peer as the mark of the connection that asked: equal bodies mean
    // the same connection, different ones mean another.
    const std::string a = fetch(session, *run1, url("/peer/a")).body;
    const std::string b = fetch(session, *run1, url("/peer/b")).body;
    EXPECT_EQ(a, b);
    // run1 is still open here, so run2 needs a connection of its own.
    auto run2 = session.open_connection();
    EXPECT_NE(fetch(session, *run2, url("/peer/c")).body, a);
    // Destroying one pool must leave the other usable: run2 still gets the same answer twice.
    run1.reset();
    EXPECT_EQ(fetch(session, *run2, url("/peer/d")).body,
              fetch(session, *run2, url("/peer/e")).body);
}

TEST_F(HttpSessionTest, BodyCallbackStopsTheTransfer) {
    auto conn = session.open_connection();
    std::size_t pieces = 0;
    // Stopping is not an error: get() returns normally with `complete` false. The callback accepts
    // pieces 1 and 2 and refuses the third. With at most 8192 bytes a piece, 100000 bytes need at
    // least 13, so the stop comes well before the end.
    const auto result = session.get(
        conn.operator*(), url("/bytes/x?size=100000"), [](const HttpSession::Head&) {},
        [&](const char*, std::size_t) { return ++pieces < 3; });
    EXPECT_FALSE(result.complete);
    EXPECT_EQ(pieces, 3u);
}

TEST_F(HttpSessionTest, ReadTimeOutIsSilenceNotTotalTime) {
    // One second of allowed silence against stalls of 4 s, so both requests below must time out.
    session.set_test_options({.connect_timeout = 2000ms, .read_timeout = 1000ms});
    EXPECT_THAT(get("/stall/x?when=headers&secs=4").error,
                HasSubstr("Read timed out (no data for 1 s)"));
    // The stall comes after the headers, so the head callback has already run when the error is
    // thrown.
    const Fetched mid = get("/stall/x?when=body&secs=4");
    EXPECT_THAT(mid.error, HasSubstr("Read timed out"));
    EXPECT_TRUE(mid.head_called);
    // Bytes 0.2 s apart for longer than the time-out in total: never silent for anything near
    // it, even on a loaded machine.
    session.set_test_options({.connect_timeout = 2000ms, .read_timeout = 2000ms});
    // Twelve bytes have at least 11 gaps between them, 11 * 0.2 = 2.2 s in total, which is over
    // the 2 s limit although each gap is a tenth of it.
    const Fetched trickle = get("/trickle/x?n=12&gap=0.2");
    EXPECT_EQ(trickle.error, "");
    EXPECT_EQ(trickle.body, std::string(12, 'x'));
}

TEST_F(HttpSessionTest, OnlyFailedConnectionAttemptsAreRetried) {
    auto conn = session.open_connection();
    const std::string refused =
        "http://127.0.0.1:" + std::to_string(test::refused_port()) + "/x.jpg";
    struct Case {
        std::string url;
        std::string error;
        // Connection attempts, the first one included.
        int attempts;
    };
    // The redirect to the refused port expects the same count as the direct request: the
    // successful attempt for the first hop is not added to those of the second.
    const Case cases[] = {
        {refused, "Couldn't connect to server", 1 + Config::MAX_RETRIES},
        // Once connected, nothing is sent again: not a body cut short, not a read time-out.
        {url("/drop/x.png"), "transfer closed", 1},
        // Each redirect's request has its own attempts.
        {url("/redirect-to?url=" + refused), "Couldn't connect to server", 1 + Config::MAX_RETRIES},
        {url("/redirect/1/drop/x.png"), "transfer closed", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // No row expects -1, so a request that does not throw fails the comparison.
        int attempts = -1;
        std::string error;
        try {
            session.get(
                *conn, c.url, [](const HttpSession::Head&) {},
                [](const char*, std::size_t) { return true; });
        } catch (const HttpError& e) {
            attempts = e.attempts();
            error = e.what();
        }
        EXPECT_THAT(error, HasSubstr(c.error));
        EXPECT_EQ(attempts, c.attempts);
    }
    // The same connection object still works after the failures above, and its count starts again
    // at 1.
    EXPECT_EQ(fetch(session, *conn, url("/img/png/x")).result.attempts, 1);
}

// A value for the query of /redirect-to: every byte but the unreserved ones escaped.
std::string query_value(const std::string& s) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    // The bytes must be unsigned: std::isalnum is undefined for negative values other than EOF,
    // and c >> 4 has to stay within 0 to 15 to index HEX.
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // High four bits first, then the low four: a space, 0x20, becomes %20. A percent sign
            // is escaped as well, so "%20" becomes "%2520" and one decoding by the server gives
            // back the original text.
            out += HEX[c >> 4];
            out += HEX[c & 0xF];
        }
    }
    return out;
}

TEST_F(HttpSessionTest, RedirectsAreResolvedAndEncodedLikeTheFirstUrl) {
    // Begins with "//" so that it can serve as a reference without a scheme, and as a full address
    // once "http:" is put in front.
    const std::string authority = "//127.0.0.1:" + std::to_string(port());
    // Each pair is a redirect target and the path it must lead to. Relative targets are resolved
    // against /redirect-to, so "img/png/..." lands under the root and ".." cannot climb above it.
    // Characters not allowed in an address are escaped, while an existing %20 is kept and does not
    // become %2520.
    const std::pair<std::string, std::string> cases[] = {
        {"img/png/a b.png", "/img/png/a%20b.png"},
        {"/img/png/商品.png?n=a b", "/img/png/%E5%95%86%E5%93%81.png?n=a%20b"},
        {"../img/png/x%20y.png", "/img/png/x%20y.png"},
        {authority + "/img/png/x|y", "/img/png/x%7Cy"},
        {"http:" + authority + "/path/{a}", "/path/%7Ba%7D"},
    };
    for (const auto& [location, path] : cases) {
        SCOPED_TRACE(location);
        const Fetched f = get("/redirect-to?url=" + query_value(location));
        EXPECT_EQ(f.error, "");
        EXPECT_EQ(f.head.url, url(path));
    }
    // What the server saw: each character encoded once.
    EXPECT_EQ(get("/redirect-to?url=" + query_value("/path/a b%20c")).body, "/path/a%20b%20c");
}

TEST_F(HttpSessionTest, EachRedirectGetsItsOwnConnectionAttemptsAndTheCookies) {
    // The redirect's target refuses the first connection, and is up by the second attempt.
    const int port = test::refused_port();
    // Empty until the first retry, then owns the server until the test ends, so it is still up
    // when the second attempt connects.
    std::unique_ptr<test::LoopbackServer> late;
    int retries = 0;
    // The hook refers to locals of this test, so it must not run after the test returns. Only the
    // first retry starts a server; a second start would ask for a port already in use.
    session.set_test_options({.before_retry = [&] {
        if (retries++ == 0)
            late = std::make_unique<test::LoopbackServer>(
                std::vector<std::string>{"--port", std::to_string(port)});
    }});
    const std::string target = "http://127.0.0.1:" + std::to_string(port) + "/img/png/x.png";
    const Fetched f = get("/redirect-to?url=" + query_value(target));
    EXPECT_EQ(f.error, "");
    // The count is that of the last hop: one refused attempt and one that connected. The first
    // hop's own attempt is not included.
    EXPECT_EQ(f.result.attempts, 2);
    EXPECT_EQ(f.head.url, target);
    EXPECT_EQ(retries, 1);

    // A cookie set by a redirect goes with the next hop.
    EXPECT_THAT(get("/need-cookie/png/x").error, StartsWith("403"));
    // The redirecting response sets the cookie and its target demands it, so this succeeds only if
    // the cookie is stored before the next hop is requested.
    EXPECT_EQ(get("/redirect-to?cookie=1&url=%2Fneed-cookie%2Fpng%2Fx").error, "");
}

// The authority, its certificates and the TLS server are made once and shared by the tests of this
// suite, which is why they are static and freed by hand in TearDownTestSuite.
class HttpsTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ca_ = new test::TempDir();
        test::make_test_ca(ca_->str());
        server_ =
            new test::LoopbackServer({"--tls", ca_->file("server.pem"), ca_->file("server.key")});
    }
    static void TearDownTestSuite() {
        // The server goes first, since it was started with files from the directory deleted next.
        delete server_;
        delete ca_;
    }
    static test::TempDir* ca_;
    static test::LoopbackServer* server_;
};

// Null until SetUpTestSuite runs; deleting a null pointer does nothing, so the teardown also copes
// with a setup that stopped early.
test::TempDir* HttpsTest::ca_ = nullptr;
test::LoopbackServer* HttpsTest::server_ = nullptr;

TEST_F(HttpsTest, VerifiesCertificates) {
    HttpSession trusting;
    // The only difference from the plain session below, which asks the same server for the same
    // address, so the two outcomes differ through the trusted authority alone.
    trusting.set_test_options({.ca_file = ca_->file("ca.pem")});
    auto conn = trusting.open_connection();
    const Fetched ok = fetch(trusting, *conn, server_->url("/img/jpeg/a.jpg"));
    EXPECT_EQ(ok.error, "");
    EXPECT_EQ(ok.head.content_type, "image/jpeg");

    // The system store does not know the test authority.
    HttpSession plain;
    auto conn2 = plain.open_connection();
    const Fetched bad = fetch(plain, *conn2, server_->url("/img/jpeg/a.jpg"));
    EXPECT_THAT(bad.error, HasSubstr("SSL certificate problem"));
    // Verification fails before any response is handed on, so the caller never sees a head from an
    // unverified server.
    EXPECT_FALSE(bad.head_called);
}

}  // namespace
}  // namespace kestrova
