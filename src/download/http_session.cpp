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
#include "download/url_text.hpp"

namespace kestrova {

namespace {

using Clock = std::chrono::steady_clock;

// What libcurl reads from the socket at once. The body is still handed on, and the cancel
// flag tested, in CHUNK_SIZE pieces; reading the socket in 8 KB bites would cost a poll and a
// recv per piece, which made large files about 1.6 times slower than curl's own tool.
constexpr long RECEIVE_BUFFER = 64 * 1024;

// Every option we set changes what a request does or may do; a handle that refused one is
// not used.
void check(CURLcode rc) {
    if (rc != CURLE_OK)
        throw HttpError(curl_easy_strerror(rc));
}

void check(CURLSHcode rc) {
    if (rc != CURLSHE_OK)
        throw HttpError(curl_share_strerror(rc));
}

// A failure leaves the flag unset, so that the next session tries again.
void global_init_once() {
    static std::once_flag once;
    std::call_once(once, [] { check(curl_global_init(CURL_GLOBAL_DEFAULT)); });
}

void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* locks) {
    auto& m = *static_cast<std::array<std::mutex, 8>*>(locks);
    m[static_cast<std::size_t>(data) % m.size()].lock();
}

void unlock_share(CURL*, curl_lock_data data, void* locks) {
    auto& m = *static_cast<std::array<std::mutex, 8>*>(locks);
    m[static_cast<std::size_t>(data) % m.size()].unlock();
}

std::string_view trim_ascii(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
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

// The state of one attempt at one request, shared with libcurl's callbacks. The callbacks
// never let an exception pass into libcurl: they keep it and stop the transfer.
struct Transfer {
    Transfer(CURL* h, const std::string& u, const HttpSession::HeadFn& head,
             const HttpSession::BodyFn& bodyfn, const HttpSession::Options& opts)
        : handle(h), url(u), on_head(head), on_body(bodyfn), options(opts) {}

    CURL* handle;
    const std::string& url;
    const HttpSession::HeadFn& on_head;
    const HttpSession::BodyFn& on_body;
    const HttpSession::Options& options;

    Clock::time_point last_activity = Clock::now();
    bool timed_out = false;
    bool stopped = false;
    bool decided = false;
    std::exception_ptr error;
    std::uint64_t body_bytes = 0;
    // Set when the response is a redirect: where it points, as sent.
    std::optional<std::string> redirect;

    // The header block being received.
    long block_status = 0;
    std::string block_reason;
    std::string block_location;

    // Status and Content-Type of the final response: the first block that is neither
    // informational nor a redirect.
    void decide() {
        decided = true;
        HttpSession::Head head;
        head.status = block_status;
        head.url = url;
        if (head.status >= 400 && head.status <= 599)
            throw HttpError(http_status_error_text(head.status, block_reason, head.url), 0,
                            HttpFailure::status, head.status, hide_user_info(block_reason));
        // Not CURLINFO_CONTENT_TYPE: it can keep an earlier response's type when this one has
        // none. This looks at the last response only, its name matched regardless of case,
        // and never at a proxy's answer to CONNECT.
        curl_header* h = nullptr;
        if (curl_easy_header(handle, "Content-Type", 0, CURLH_HEADER, -1, &h) == CURLHE_OK && h) {
            head.has_content_type = true;
            head.content_type = trim_ascii(h->value);
        }
        if (curl_easy_header(handle, "Last-Modified", 0, CURLH_HEADER, -1, &h) == CURLHE_OK && h)
            head.last_modified = curl_getdate(h->value, nullptr);
        on_head(head);
    }

    bool header_line(std::string_view line) {
        last_activity = Clock::now();
        if (decided || redirect)
            return true;  // trailers
        if (line.starts_with("HTTP/")) {
            block_location.clear();
            block_reason.clear();
            block_status = 0;
            // "HTTP/1.1 404 Not Found"
            const auto sp = line.find(' ');
            if (sp != std::string_view::npos) {
                std::string_view rest = line.substr(sp + 1);
                std::size_t i = 0;
                while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') {
                    block_status = block_status * 10 + (rest[i] - '0');
                    ++i;
                }
                block_reason = trim_ascii(rest.substr(i));
            }
            return true;
        }
        if (line == "\r\n" || line == "\n") {
            if (block_status < 200)
                return true;  // informational; the response follows
            if (block_status >= 300 && block_status < 400 && !block_location.empty())
                redirect = block_location;
            else
                decide();
            return true;
        }
        if (starts_with_ascii_nocase(line, "location:") && block_location.empty())
            block_location = trim_ascii(line.substr(9));
        return true;
    }

    bool body(const char* data, std::size_t size) {
        last_activity = Clock::now();
        if (!decided && !redirect)
            decide();
        // Counted as decoded: a small compressed body can unpack to any size.
        body_bytes += size;
        if (body_bytes > options.max_body_bytes)
            throw HttpError(body_too_large_text(options.max_body_bytes));
        if (redirect)
            return true;  // read to its end, so that the connection can serve the next hop
        while (size > 0) {
            const std::size_t n = std::min(size, Config::CHUNK_SIZE);
            if (!on_body(data, n)) {
                stopped = true;
                return false;
            }
            data += n;
            size -= n;
        }
        return true;
    }
};

size_t header_cb(char* buf, size_t size, size_t count, void* userdata) {
    auto* t = static_cast<Transfer*>(userdata);
    const size_t len = size * count;
    try {
        return t->header_line(std::string_view(buf, len)) ? len : 0;
    } catch (...) {
        t->error = std::current_exception();
        return 0;
    }
}

size_t write_cb(char* buf, size_t size, size_t count, void* userdata) {
    auto* t = static_cast<Transfer*>(userdata);
    const size_t len = size * count;
    if (t->error || t->stopped)
        return 0;
    try {
        return t->body(buf, len) ? len : 0;
    } catch (...) {
        t->error = std::current_exception();
        return 0;
    }
}

// The read time-out: no header or body data for read_timeout ends the request. Only runs once
// the connection is up; until then the connect time-out applies.
int progress_cb(void* userdata, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(userdata);
    if (t->error)
        return 1;
    const auto now = Clock::now();
    curl_off_t pretransfer = 0;
    curl_easy_getinfo(t->handle, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
    if (pretransfer == 0) {
        t->last_activity = now;
        return 0;
    }
    if (now - t->last_activity > t->options.read_timeout) {
        t->timed_out = true;
        return 1;
    }
    return 0;
}

std::string seconds_text(std::chrono::milliseconds ms) {
    if (ms.count() % 1000 == 0)
        return std::to_string(ms.count() / 1000);
    return std::to_string(static_cast<double>(ms.count()) / 1000.0);
}

// Which kind of failure libcurl's code stands for; `connected` when a connection was made.
HttpFailure failure_kind(CURLcode rc, bool connected) {
    switch (rc) {
        case CURLE_COULDNT_RESOLVE_HOST:
            return HttpFailure::no_host;
        case CURLE_COULDNT_RESOLVE_PROXY:
            return HttpFailure::proxy;
        case CURLE_COULDNT_CONNECT:
            return HttpFailure::no_connection;
        case CURLE_OPERATION_TIMEDOUT:
            return connected ? HttpFailure::read_timeout : HttpFailure::connect_timeout;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
            return HttpFailure::certificate;
        case CURLE_SSL_CONNECT_ERROR:
            return HttpFailure::secure_connection;
        case CURLE_PARTIAL_FILE:
        case CURLE_HTTP2_STREAM:
        case CURLE_HTTP2:
            return HttpFailure::cut_short;
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
            return HttpFailure::connection_lost;
        case CURLE_GOT_NOTHING:
            return HttpFailure::no_response;
        case CURLE_BAD_CONTENT_ENCODING:
            return HttpFailure::bad_encoding;
        case CURLE_TOO_MANY_REDIRECTS:
            return HttpFailure::redirects;
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
            return HttpFailure::bad_address;
        default:
            return HttpFailure::other;
    }
}

// How one request ended: complete, stopped by the body callback, or a redirect to follow.
struct Outcome {
    bool complete = false;
    int attempts = 0;
    std::optional<std::string> redirect;
};

// One request of `url` (already encoded): its connection attempts, its head and its body.
Outcome request(CURL* h, std::string& errbuf, const std::string& url,
                const HttpSession::Options& options, const HttpSession::HeadFn& on_head,
                const HttpSession::BodyFn& on_body) {
    check(curl_easy_setopt(h, CURLOPT_URL, url.c_str()));
    check(curl_easy_setopt(h, CURLOPT_HTTPGET, 1L));
    for (int attempt = 1;; ++attempt) {
        Transfer t(h, url, on_head, on_body, options);
        check(curl_easy_setopt(h, CURLOPT_HEADERDATA, &t));
        check(curl_easy_setopt(h, CURLOPT_WRITEDATA, &t));
        check(curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t));
        errbuf[0] = '\0';
        const CURLcode rc = curl_easy_perform(h);

        if (t.error)
            std::rethrow_exception(t.error);
        if (rc == CURLE_OK) {
            if (!t.decided && !t.redirect)
                t.decide();  // an empty body never reaches the write callback
            return Outcome{true, attempt, std::move(t.redirect)};
        }
        if (t.stopped)
            return Outcome{false, attempt, {}};
        if (rc == CURLE_FILESIZE_EXCEEDED)  // an honest Content-Length beyond the limit
            throw HttpError(body_too_large_text(options.max_body_bytes), attempt);
        if (t.timed_out) {
            const std::string seconds = seconds_text(options.read_timeout);
            throw HttpError(
                "Read timed out (no data for " + seconds + " s) for url: " + without_user_info(url),
                attempt, HttpFailure::read_timeout, 0, seconds);
        }
        // Only an attempt that never got a connection is repeated: once the request may have
        // reached the server, it is not sent again. (libcurl itself sends a GET once more on a
        // new connection when a pooled one turns out closed before any byte of an answer, as
        // HTTP allows for a GET: a server that read the request and closed without answering
        // can then see it twice. Keeping connections is worth more than avoiding that.)
        curl_off_t connect_time = 0;
        curl_easy_getinfo(h, CURLINFO_CONNECT_TIME_T, &connect_time);
        const bool connect_failure = rc == CURLE_COULDNT_RESOLVE_HOST ||
                                     rc == CURLE_COULDNT_CONNECT || rc == CURLE_OPERATION_TIMEDOUT;
        if (connect_failure && connect_time == 0 && attempt <= Config::MAX_RETRIES) {
            if (options.before_retry)
                options.before_retry();
            continue;
        }
        // libcurl's texts can quote a URL or a proxy setting, credentials and all.
        const std::string text =
            hide_user_info(errbuf[0] ? errbuf.c_str() : curl_easy_strerror(rc), url);
        // The proxy's refusal of a tunnel comes as a failed receive.
        const HttpFailure kind = text.starts_with("CONNECT tunnel failed")
                                     ? HttpFailure::proxy
                                     : failure_kind(rc, connect_time != 0);
        throw HttpError(text, attempt, kind, 0, text);
    }
}

// A redirect's Location, resolved against the URL that answered it and encoded.
std::string resolve_location(const std::string& base, const std::string& location) {
    const std::unique_ptr<CURLU, void (*)(CURLU*)> u(curl_url(), curl_url_cleanup);
    if (!u)
        throw HttpError(curl_url_strerror(CURLUE_OUT_OF_MEMORY));
    // Any scheme is taken here; the handle's protocol list then refuses all but http and
    // https, with libcurl's own text.
    constexpr unsigned FLAGS = CURLU_NON_SUPPORT_SCHEME;
    CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, base.c_str(), FLAGS);
    if (rc == CURLUE_OK)
        rc = curl_url_set(u.get(), CURLUPART_URL, encode_url(location).c_str(), FLAGS);
    char* resolved = nullptr;
    if (rc == CURLUE_OK)
        rc = curl_url_get(u.get(), CURLUPART_URL, &resolved, 0);
    if (rc != CURLUE_OK)
        throw HttpError(
            std::string(curl_url_strerror(rc)) + " for redirect: " + without_user_info(location), 0,
            HttpFailure::bad_address, 0, curl_url_strerror(rc));
    std::string out(resolved);
    curl_free(resolved);
    return out;
}

}  // namespace

std::string http_date(std::int64_t seconds) {
    // Spelled out: strftime's names follow the locale, and the window sets one.
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const auto t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday],
                  tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                  tm.tm_sec);
    return buf;
}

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
    share_.reset(curl_share_init());
    if (!share_)
        throw HttpError("curl_share_init failed");
    CURLSH* sh = static_cast<CURLSH*>(share_.get());
    check(curl_share_setopt(sh, CURLSHOPT_LOCKFUNC, lock_share));
    check(curl_share_setopt(sh, CURLSHOPT_UNLOCKFUNC, unlock_share));
    check(curl_share_setopt(sh, CURLSHOPT_USERDATA, &share_locks_));
    check(curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE));
}

HttpSession::~HttpSession() = default;

void HttpSession::set_test_options(Options options) {
    options_ = std::move(options);
}

std::unique_ptr<HttpConnection> HttpSession::open_connection() const {
    CURL* h = curl_easy_init();
    if (!h)
        throw HttpError("curl_easy_init failed");
    std::unique_ptr<HttpConnection> conn(new HttpConnection(h));
    // Outside input (a URL or a redirect) must never make us open files or other schemes:
    // without this restriction in place, no request is made.
    check(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https"));
    conn->error_buffer_.assign(CURL_ERROR_SIZE, '\0');
    check(curl_easy_setopt(h, CURLOPT_ERRORBUFFER, conn->error_buffer_.data()));
    check(curl_easy_setopt(h, CURLOPT_SHARE, share_.get()));
    check(curl_easy_setopt(h, CURLOPT_COOKIEFILE, ""));  // cookie engine on, no file
    check(curl_easy_setopt(h, CURLOPT_USERAGENT, USER_AGENT));
    check(curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, ""));  // every coding libcurl can undo
    // Redirects are followed in get(), so that each hop gets its own connection retries.
    check(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L));
    // Through a proxy, the proxy's "200 Connection established" is not the response.
    check(curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));
    check(curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE,
                           static_cast<curl_off_t>(options_.max_body_bytes)));
    check(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                           static_cast<long>(options_.connect_timeout.count())));
    check(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
    check(curl_easy_setopt(h, CURLOPT_BUFFERSIZE, RECEIVE_BUFFER));
    check(curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L));
    check(curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, header_cb));
    check(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_cb));
    check(curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, progress_cb));
    if (!options_.ca_file.empty())
        check(curl_easy_setopt(h, CURLOPT_CAINFO, options_.ca_file.c_str()));
    return conn;
}

HttpSession::Result HttpSession::get(HttpConnection& conn, const std::string& url,
                                     const HeadFn& on_head, const BodyFn& on_body,
                                     std::int64_t if_modified_since) const {
    CURL* h = static_cast<CURL*>(conn.handle_);
    // The header is sent as it is rather than through libcurl's time condition, which turns a
    // 200 answer whose Last-Modified is not newer into an empty "304" and drops its body.
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(nullptr, curl_slist_free_all);
    if (if_modified_since >= 0) {
        const std::string line = "If-Modified-Since: " + http_date(if_modified_since);
        headers.reset(curl_slist_append(nullptr, line.c_str()));
        if (!headers)
            throw HttpError("out of memory");
    }
    // Set for every request: the pooled handle would keep the previous request's list.
    check(curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()));
    const struct ClearHeaders {
        CURL* h;
        ~ClearHeaders() { curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr); }
    } clear_headers{h};
    std::string current = encode_url(url);
    for (long redirects = 0;; ++redirects) {
        Outcome o = request(h, conn.error_buffer_, current, options_, on_head, on_body);
        if (!o.redirect)
            return Result{o.complete, o.attempts};
        if (redirects == MAX_REDIRECTS) {
            throw HttpError("Maximum (" + std::to_string(MAX_REDIRECTS) + ") redirects followed",
                            o.attempts, HttpFailure::redirects, 0, std::to_string(MAX_REDIRECTS));
        }
        current = resolve_location(current, *o.redirect);
    }
}

}  // namespace kestrova
