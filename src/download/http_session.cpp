#include "download/http_session.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <exception>
#include <mutex>
#include <utility>

namespace kestrova {

namespace {

using Clock = std::chrono::steady_clock;

// What libcurl reads from the socket at once. The body is still handed on, and the cancel
// flag tested, in CHUNK_SIZE pieces; reading the socket in 8 KB bites would cost a poll and a
// recv per piece, which made large files about 1.6 times slower than curl's own tool.
constexpr long RECEIVE_BUFFER = 64 * 1024;

void global_init_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* locks) {
    auto& m = *static_cast<std::array<std::mutex, 8>*>(locks);
    m[static_cast<std::size_t>(data) % m.size()].lock();
}

void unlock_share(CURL*, curl_lock_data data, void* locks) {
    auto& m = *static_cast<std::array<std::mutex, 8>*>(locks);
    m[static_cast<std::size_t>(data) % m.size()].unlock();
}

bool iequals_prefix(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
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

// The state of one attempt, shared with libcurl's callbacks. The callbacks never let an
// exception pass into libcurl: they keep it and stop the transfer.
struct Transfer {
    Transfer(CURL* h, const HttpSession::HeadFn& head, const HttpSession::BodyFn& bodyfn,
             std::chrono::milliseconds timeout)
        : handle(h), on_head(head), on_body(bodyfn), read_timeout(timeout) {}

    CURL* handle;
    const HttpSession::HeadFn& on_head;
    const HttpSession::BodyFn& on_body;
    std::chrono::milliseconds read_timeout;

    Clock::time_point last_activity = Clock::now();
    bool timed_out = false;
    bool stopped = false;
    bool decided = false;
    std::exception_ptr error;

    // The header block being received.
    long block_status = 0;
    std::string block_reason;
    bool block_redirects = false;

    // Status and Content-Type of the final response: the first block that is neither
    // informational nor a redirect that will be followed.
    void decide() {
        decided = true;
        HttpSession::Head head;
        head.status = block_status;
        char* url = nullptr;
        curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &url);
        head.url = url ? url : "";
        if (head.status >= 400 && head.status <= 599)
            throw HttpError(http_status_error_text(head.status, block_reason, head.url));
        // Not CURLINFO_CONTENT_TYPE: it keeps a redirect's type when the final response has
        // none. This looks at the last response only, its name matched regardless of case.
        curl_header* h = nullptr;
        if (curl_easy_header(handle, "Content-Type", 0, CURLH_HEADER, -1, &h) == CURLHE_OK && h) {
            head.has_content_type = true;
            head.content_type = trim_ascii(h->value);
        }
        on_head(head);
    }

    bool header_line(std::string_view line) {
        last_activity = Clock::now();
        if (decided)
            return true;  // trailers
        if (line.starts_with("HTTP/")) {
            block_redirects = false;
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
            const bool informational = block_status < 200;
            const bool followed = block_status >= 300 && block_status < 400 && block_redirects;
            if (!informational && !followed)
                decide();
            return true;
        }
        if (iequals_prefix(line, "location:") && !trim_ascii(line.substr(9)).empty())
            block_redirects = true;
        return true;
    }

    bool body(const char* data, std::size_t size) {
        last_activity = Clock::now();
        if (!decided)
            decide();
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
    if (now - t->last_activity > t->read_timeout) {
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

}  // namespace

std::string http_status_error_text(long status, std::string_view reason, std::string_view url) {
    if (reason.empty())
        reason = standard_reason(status);
    std::string text = std::to_string(status);
    text += status < 500 ? " Client Error: " : " Server Error: ";
    text += reason;
    text += " for url: ";
    text += url;
    return text;
}

HttpConnection::~HttpConnection() {
    curl_easy_cleanup(static_cast<CURL*>(handle_));
}

HttpSession::HttpSession() {
    global_init_once();
    share_ = curl_share_init();
    if (!share_)
        throw HttpError("curl_share_init failed");
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, lock_share);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, unlock_share);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, &share_locks_);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
}

HttpSession::~HttpSession() {
    curl_share_cleanup(share_);
}

void HttpSession::set_test_options(Options options) {
    options_ = std::move(options);
}

std::unique_ptr<HttpConnection> HttpSession::open_connection() const {
    CURL* h = curl_easy_init();
    if (!h)
        throw HttpError("curl_easy_init failed");
    std::unique_ptr<HttpConnection> conn(new HttpConnection(h));
    curl_easy_setopt(h, CURLOPT_SHARE, share_);
    curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");  // cookie engine on, no file
    curl_easy_setopt(h, CURLOPT_USERAGENT, USER_AGENT);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");  // every coding libcurl can undo
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
    // Outside input (a URL or a redirect) must never make us open files or other schemes.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(options_.connect_timeout.count()));
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, RECEIVE_BUFFER);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, header_cb);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_cb);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, progress_cb);
    if (!options_.ca_file.empty())
        curl_easy_setopt(h, CURLOPT_CAINFO, options_.ca_file.c_str());
    return conn;
}

HttpSession::Result HttpSession::get(HttpConnection& conn, const std::string& url,
                                     const HeadFn& on_head, const BodyFn& on_body) const {
    CURL* h = static_cast<CURL*>(conn.handle_);
    char errbuf[CURL_ERROR_SIZE];
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);

    Result result;
    for (int attempt = 1;; ++attempt) {
        Transfer t(h, on_head, on_body, options_.read_timeout);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
        errbuf[0] = '\0';
        const CURLcode rc = curl_easy_perform(h);
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
        result.attempts = attempt;

        if (t.error)
            std::rethrow_exception(t.error);
        if (rc == CURLE_OK) {
            if (!t.decided)
                t.decide();  // an empty body never reaches the write callback
            result.complete = true;
            return result;
        }
        if (t.stopped)
            return result;
        if (t.timed_out) {
            throw HttpError("Read timed out (no data for " + seconds_text(options_.read_timeout) +
                            " s) for url: " + url);
        }
        // Only an attempt that never got a connection is repeated: once the request may have
        // reached the server, it is not sent again.
        curl_off_t connect_time = 0;
        curl_easy_getinfo(h, CURLINFO_CONNECT_TIME_T, &connect_time);
        const bool connect_failure = rc == CURLE_COULDNT_RESOLVE_HOST ||
                                     rc == CURLE_COULDNT_CONNECT || rc == CURLE_OPERATION_TIMEDOUT;
        if (connect_failure && connect_time == 0 && attempt <= Config::MAX_RETRIES) {
            curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
            continue;
        }
        std::string text = errbuf[0] ? errbuf : curl_easy_strerror(rc);
        throw HttpError(text, attempt);
    }
}

}  // namespace kestrova
