#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/config.hpp"

namespace kestrova {

// A request that failed: what() is the text shown to the user after "下载失败 {name}: ".
class HttpError : public std::runtime_error {
  public:
    explicit HttpError(const std::string& text, int attempts = 0)
        : std::runtime_error(text), attempts_(attempts) {}
    // Connection attempts made before giving up (0 when not a transport failure).
    int attempts() const { return attempts_; }

  private:
    int attempts_;
};

class HttpSession;

// One run's connection pool: an easy handle on the session's settings. Successive requests
// through it reuse open connections; destroying it closes them. Each run owns its own, so
// that closing one run's pool never touches a run that has just started.
class HttpConnection {
  public:
    ~HttpConnection();
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

  private:
    friend class HttpSession;
    explicit HttpConnection(void* handle) : handle_(handle) {}
    void* handle_;  // CURL*, kept out of the callers' includes
    // libcurl's text for a failure; it lives as long as the handle that writes into it.
    std::string error_buffer_;
};

// The program's one HTTP session: default headers, cookies kept for the program's life and
// shared by every connection pool made from it, redirects, time-outs, the retry rule and the
// limit on a body's size. Proxies come from the environment (http_proxy, https_proxy,
// no_proxy), as libcurl reads it.
class HttpSession {
  public:
    static constexpr const char* USER_AGENT = "Mozilla/5.0 (Windows NT 10.0; Win64; x64)";
    static constexpr long MAX_REDIRECTS = 30;

    struct Options {
        std::chrono::milliseconds connect_timeout{Config::TIMEOUT * 1000};
        // No data for this long ends the request; a body that keeps arriving may take any time.
        std::chrono::milliseconds read_timeout{Config::TIMEOUT * 1000};
        // Empty: the system's certificate store.
        std::string ca_file = {};
        // The most one response body may hold once decoded. Tests lower it to stay fast.
        std::uint64_t max_body_bytes = Config::MAX_ITEM_BYTES;
        // For tests: runs before a failed connection attempt is repeated, so that a test can
        // change what the next attempt meets without racing it.
        std::function<void()> before_retry = {};
    };

    // What the final response announced, before any of its body is delivered.
    struct Head {
        long status = 0;
        bool has_content_type = false;
        std::string content_type;  // as sent, trimmed
        std::string url;           // as requested: after redirects, encoded
        // The "Last-Modified" time, seconds since the epoch; -1 when there is none.
        std::int64_t last_modified = -1;
    };

    // Called once, for the final response, after its status passed (not 400-599) and before
    // the first body byte (also for an empty body). May throw to refuse the response.
    using HeadFn = std::function<void(const Head&)>;
    // Called with successive pieces of the decoded body, each at most CHUNK_SIZE bytes.
    // Returns false to stop the transfer (a cancel); may throw.
    using BodyFn = std::function<bool(const char* data, std::size_t size)>;

    struct Result {
        bool complete = false;  // false: BodyFn stopped it
        int attempts = 0;       // connection attempts made
    };

    HttpSession();
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    // For tests only: a private certificate authority, shorter time-outs, a smaller body
    // limit. The program keeps the defaults. Affects pools opened afterwards.
    void set_test_options(Options options);

    // No data for this long ends a request (the console's choice); the connect time-out stays.
    // Affects pools opened afterwards.
    void set_read_timeout(std::chrono::milliseconds timeout) { options_.read_timeout = timeout; }

    // A new, empty connection pool on this session's settings. Throws HttpError.
    std::unique_ptr<HttpConnection> open_connection() const;

    // GET `url` (encoded by encode_url first) through `conn`, following up to MAX_REDIRECTS
    // redirects to http and https URLs. Each request, the first and each redirect's, retries
    // a failed connection attempt (name look-up, refused, connect time-out) up to MAX_RETRIES
    // times; nothing is sent again once a connection was made. Throws HttpError for transport
    // failures, final statuses 400-599 and a body beyond the limit, and rethrows what
    // `on_head` or `on_body` threw. No URL in an error text holds user information.
    //
    // With `if_modified_since` (seconds since the epoch) the request is conditional: an
    // unchanged image is answered with a head of status 304 and no body.
    Result get(HttpConnection& conn, const std::string& url, const HeadFn& on_head,
               const BodyFn& on_body, std::int64_t if_modified_since = -1) const;

  private:
    // Runs its transfers on this session's cookies, look-ups and settings.
    friend class MultiFetch;

    struct ShareCleanup {
        void operator()(void* share) const;
    };
    // One lock per kind of shared data; two runs may briefly overlap.
    std::array<std::mutex, 8> share_locks_;
    std::unique_ptr<void, ShareCleanup> share_;  // CURLSH*
    Options options_;
};

// An HTTP date: "Sun, 06 Nov 1994 08:49:37 GMT" for `seconds` since the epoch.
std::string http_date(std::int64_t seconds);

// "404 Client Error: Not Found for url: http://..." / "500 Server Error: ...", the URL without
// its user information.
std::string http_status_error_text(long status, std::string_view reason, std::string_view url);

// "图片过大: ...": a body beyond `limit` bytes.
std::string body_too_large_text(std::uint64_t limit);

}  // namespace kestrova
