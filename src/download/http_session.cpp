/*
 * Performs HTTP GETs with libcurl. The session owns a share for cookies and name look-ups, and
 * each connection owns one easy handle that is given this share, so connections should be closed
 * before their session. A get() sets the headers, encodes the address and sends one request per
 * hop, following redirects itself; within a hop, only a failed connection is tried again. Errors
 * leave as exceptions, while a stop asked for by the caller's callback comes back as an incomplete
 * result.
 */
#include "download/http_session.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

#include "common/text.hpp"
#include "download/http_transfer.hpp"
#include "download/url_text.hpp"

namespace kestrova {

namespace {

using namespace detail;
using detail::check;

// The counterpart of detail::check for share calls; the type of the code picks the overload.
void check(CURLSHcode rc) {
    if (rc != CURLSHE_OK)
        throw HttpError(curl_share_strerror(rc));
}

// A failure leaves the flag unset, so that the next session tries again.
void global_init_once() {
    static std::once_flag once;
    std::call_once(once, [] { check(curl_global_init(CURL_GLOBAL_DEFAULT)); });
}

// libcurl calls this before it touches shared data. The kind of data picks the mutex, so cookies
// (2) and look-ups (3) do not block each other, and the modulo keeps the index within the array.
// The access mode is ignored: readers lock exclusively too.
void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* locks) {
    auto& m = *static_cast<std::array<std::mutex, 8>*>(locks);
    m[static_cast<std::size_t>(data) % m.size()].lock();
}

// Must compute the same index as lock_share, or a mutex would stay locked.
void unlock_share(CURL*, curl_lock_data data, void* locks) {
    auto& m = *static_cast<std::array<std::mutex, 8>*>(locks);
    m[static_cast<std::size_t>(data) % m.size()].unlock();
}

// Used when the status line carries no reason (HTTP/2).
std::string_view standard_reason(long status) {
    switch (status) {
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 410:
            return "Gone";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        default:
            return "";
    }
}

// How one request ended: complete, stopped by the body callback, or a redirect to follow.
struct Outcome {
    bool complete = false;
    // Counts the connection attempts of this hop alone.
    int attempts = 0;
    // The target as the transfer recorded it; get() resolves it against the current address.
    std::optional<std::string> redirect;
};

// One request of `url` (already encoded): its connection attempts, its head and its body.
Outcome request(CURL* h, std::string& errbuf, const std::string& url,
                const HttpSession::Options& options, const HttpSession::HeadFn& on_head,
                const HttpSession::BodyFn& on_body) {
    check(curl_easy_setopt(h, CURLOPT_URL, url.c_str()));
    check(curl_easy_setopt(h, CURLOPT_HTTPGET, 1L));
    for (int attempt = 1;; ++attempt) {
        // A fresh Transfer for each attempt, so that no flag or stored error of a failed one
        // carries over.
        Transfer t(h, url, on_head, on_body, options);
        t.attach();
        // Cleared so that failure_text cannot quote the message of an earlier attempt.
        errbuf[0] = '\0';
        const CURLcode rc = curl_easy_perform(h);

        // Looked at before `rc`: an exception must not pass through libcurl's C frames, so it is
        // kept in the Transfer and thrown again here. It says more than the code libcurl returns
        // for an aborted transfer.
        if (t.error)
            std::rethrow_exception(t.error);
        if (rc == CURLE_OK) {
            if (!t.decided && !t.redirect)
                t.decide();  // an empty body never reaches the write callback
            return Outcome{true, attempt, std::move(t.redirect)};
        }
        // A deliberate stop also makes libcurl return an error code, so it has to be sorted out
        // before the failures below.
        if (t.stopped)
            return Outcome{false, attempt, {}};
        if (rc == CURLE_FILESIZE_EXCEEDED)  // an honest Content-Length beyond the limit
            throw HttpError(body_too_large_text(options.max_body_bytes), attempt);
        if (t.timed_out)
            throw HttpError(read_timeout_text(options.read_timeout, url), attempt);
        // `attempt` counts from 1, so a limit of 3 retries allows 4 attempts: the fourth failure
        // falls through to the throw. Other failures are not repeated.
        if (connect_failed(h, rc) && attempt <= Config::MAX_RETRIES) {
            if (options.before_retry)
                options.before_retry();
            continue;
        }
        throw HttpError(failure_text(rc, errbuf, url), attempt);
    }
}

}  // namespace

std::string http_date(std::int64_t seconds) {
    // Spelled out: strftime's names follow the locale, and the window sets one.
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Taken as UTC: 0 gives "Thu, 01 Jan 1970 00:00:00 GMT", from tm_wday 4, tm_mon 0 and tm_year
    // 70.
    const auto t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday],
                  tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                  tm.tm_sec);
    return buf;
}

// A 404 with an empty reason reads "404 Client Error: Not Found for url: ...", the address being
// printed without its user info.
std::string http_status_error_text(long status, std::string_view reason, std::string_view url) {
    if (reason.empty())
        reason = standard_reason(status);
    std::string text = std::to_string(status);
    text += status < 500 ? " Client Error: " : " Server Error: ";
    // A proxy writes the reason phrase of what it answers itself, and may quote credentials.
    text += hide_user_info(reason);
    text += " for url: ";
    text += without_user_info(url);
    return text;
}

std::string body_too_large_text(std::uint64_t limit) {
    return "图片过大: 数据超过上限 " + std::to_string(limit) + " 字节";
}

HttpConnection::~HttpConnection() {
    curl_easy_cleanup(static_cast<CURL*>(handle_));
}

void HttpSession::ShareCleanup::operator()(void* share) const {
    curl_share_cleanup(static_cast<CURLSH*>(share));
}

HttpSession::HttpSession() {
    global_init_once();
    // Owned from here on, so a check that throws further down still frees the share.
    share_.reset(curl_share_init());
    if (!share_)
        throw HttpError("curl_share_init failed");
    CURLSH* sh = static_cast<CURLSH*>(share_.get());
    // Handles on different threads use the share at once, and libcurl does no locking of its own
    // for it; the lock functions and their data are set before anything is shared.
    check(curl_share_setopt(sh, CURLSHOPT_LOCKFUNC, lock_share));
    check(curl_share_setopt(sh, CURLSHOPT_UNLOCKFUNC, unlock_share));
    check(curl_share_setopt(sh, CURLSHOPT_USERDATA, &share_locks_));
    check(curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE));
    // Name look-ups too: the transfers of a run in flight side by side ask once per host.
    check(curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS));
}

HttpSession::~HttpSession() = default;

// get() reads the new options from the next request on, but a connection already open keeps what
// configure_handle was given. Call this before opening connections.
void HttpSession::set_test_options(Options options) {
    options_ = std::move(options);
}

std::unique_ptr<HttpConnection> HttpSession::open_connection() const {
    CURL* h = curl_easy_init();
    if (!h)
        throw HttpError("curl_easy_init failed");
    // Owned before it is configured, so a throw there still closes the handle. The handle is
    // configured with the connection's own error buffer, which stays put on the heap when the
    // pointer is moved.
    std::unique_ptr<HttpConnection> conn(new HttpConnection(h));
    configure_handle(h, static_cast<CURLSH*>(share_.get()), options_, conn->error_buffer_);
    return conn;
}

HttpSession::Result HttpSession::get(HttpConnection& conn, const std::string& url,
                                     const HeadFn& on_head, const BodyFn& on_body,
                                     std::int64_t if_modified_since) const {
    CURL* h = static_cast<CURL*>(conn.handle_);
    const HeaderList headers = request_headers(if_modified_since);
    // Set for every request: the pooled handle would keep the previous request's list.
    check(curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()));
    // Declared after `headers` and so destroyed before it: the handle lets go of the list before
    // the list is freed, on a throw as well.
    const struct ClearHeaders {
        CURL* h;
        ~ClearHeaders() { curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr); }
    } clear_headers{h};
    std::string current = encode_url(url);
    for (long redirects = 0;; ++redirects) {
        Outcome o = request(h, conn.error_buffer_, current, options_, on_head, on_body);
        if (!o.redirect)
            return Result{o.complete, o.attempts};
        // With a limit of 2, two redirects are followed and a third one throws, after three
        // requests.
        if (redirects == MAX_REDIRECTS) {
            throw HttpError("Maximum (" + std::to_string(MAX_REDIRECTS) + ") redirects followed",
                            o.attempts);
        }
        // Resolved against the address that sent the redirect, not the first one, so relative
        // targets work along a chain.
        current = resolve_location(current, *o.redirect);
    }
}

}  // namespace kestrova
