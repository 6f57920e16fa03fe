#include "download/http_transfer.hpp"

#include <algorithm>
#include <ctime>

#include "common/config.hpp"
#include "common/text.hpp"
#include "download/url_text.hpp"

namespace kestrova::detail {

namespace {

// What libcurl reads from the socket at once. The body is still handed on, and the cancel
// flag tested, in CHUNK_SIZE pieces; reading the socket in 8 KB bites would cost a poll and a
// recv per piece, which made large files about 1.6 times slower than curl's own tool.
constexpr long RECEIVE_BUFFER = 64 * 1024;

std::string_view trim_ascii(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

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
// the connection is up; until then the connect time-out applies. libcurl calls it about once
// a second while a transfer is idle, for each transfer on its own.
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

}  // namespace

void check(CURLcode rc) {
    if (rc != CURLE_OK)
        throw HttpError(curl_easy_strerror(rc));
}

void configure_handle(CURL* h, CURLSH* share, const HttpSession::Options& options,
                      std::string& error_buffer) {
    // Outside input (a URL or a redirect) must never make us open files or other schemes:
    // without this restriction in place, no request is made.
    check(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https"));
    error_buffer.assign(CURL_ERROR_SIZE, '\0');
    check(curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer.data()));
    check(curl_easy_setopt(h, CURLOPT_SHARE, share));
    check(curl_easy_setopt(h, CURLOPT_COOKIEFILE, ""));  // cookie engine on, no file
    check(curl_easy_setopt(h, CURLOPT_USERAGENT, HttpSession::USER_AGENT));
    check(curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, ""));  // every coding libcurl can undo
    // Redirects are followed by hand, so that each hop gets its own connection retries.
    check(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L));
    // Through a proxy, the proxy's "200 Connection established" is not the response.
    check(curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));
    check(curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE,
                           static_cast<curl_off_t>(options.max_body_bytes)));
    check(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                           static_cast<long>(options.connect_timeout.count())));
    check(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
    check(curl_easy_setopt(h, CURLOPT_BUFFERSIZE, RECEIVE_BUFFER));
    check(curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L));
    check(curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, header_cb));
    check(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_cb));
    check(curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, progress_cb));
    if (!options.ca_file.empty())
        check(curl_easy_setopt(h, CURLOPT_CAINFO, options.ca_file.c_str()));
}

void Transfer::attach() {
    check(curl_easy_setopt(handle, CURLOPT_HEADERDATA, this));
    check(curl_easy_setopt(handle, CURLOPT_WRITEDATA, this));
    check(curl_easy_setopt(handle, CURLOPT_XFERINFODATA, this));
}

void Transfer::decide() {
    decided = true;
    HttpSession::Head head;
    head.status = block_status;
    head.url = url;
    if (honour_retry_after && (head.status == 429 || head.status == 503)) {
        curl_header* h = nullptr;
        if (curl_easy_header(handle, "Retry-After", 0, CURLH_HEADER, -1, &h) == CURLHE_OK && h) {
            retry_after =
                retry_after_seconds(h->value, static_cast<std::int64_t>(std::time(nullptr)));
            if (retry_after)
                return;
        }
    }
    if (head.status >= 400 && head.status <= 599)
        throw HttpError(http_status_error_text(head.status, block_reason, head.url));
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

bool Transfer::header_line(std::string_view line) {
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

bool Transfer::body(const char* data, std::size_t size) {
    last_activity = Clock::now();
    if (!decided && !redirect)
        decide();
    // Counted as decoded: a small compressed body can unpack to any size.
    body_bytes += size;
    if (body_bytes > options.max_body_bytes)
        throw HttpError(body_too_large_text(options.max_body_bytes));
    if (redirect || retry_after)
        return true;  // read to its end, so that the connection can serve the next request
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

bool connect_failed(CURL* h, CURLcode rc) {
    // (libcurl itself sends a GET once more on a new connection when a pooled one turns out
    // closed before any byte of an answer, as HTTP allows for a GET: a server that read the
    // request and closed without answering can then see it twice. Keeping connections is
    // worth more than avoiding that.)
    curl_off_t connect_time = 0;
    curl_easy_getinfo(h, CURLINFO_CONNECT_TIME_T, &connect_time);
    const bool connect_error = rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_COULDNT_CONNECT ||
                               rc == CURLE_OPERATION_TIMEDOUT;
    return connect_error && connect_time == 0;
}

std::string read_timeout_text(std::chrono::milliseconds timeout, const std::string& url) {
    return "Read timed out (no data for " + seconds_text(timeout) +
           " s) for url: " + without_user_info(url);
}

std::string failure_text(CURLcode rc, const std::string& error_buffer, const std::string& url) {
    // libcurl's texts can quote a URL or a proxy setting, credentials and all.
    return hide_user_info(error_buffer[0] ? error_buffer.c_str() : curl_easy_strerror(rc), url);
}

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
        throw HttpError(std::string(curl_url_strerror(rc)) +
                        " for redirect: " + without_user_info(location));
    std::string out(resolved);
    curl_free(resolved);
    return out;
}

HeaderList request_headers(std::int64_t if_modified_since) {
    // The header is sent as it is rather than through libcurl's time condition, which turns a
    // 200 answer whose Last-Modified is not newer into an empty "304" and drops its body.
    HeaderList headers(nullptr, curl_slist_free_all);
    if (if_modified_since >= 0) {
        const std::string line = "If-Modified-Since: " + http_date(if_modified_since);
        headers.reset(curl_slist_append(nullptr, line.c_str()));
        if (!headers)
            throw HttpError("out of memory");
    }
    return headers;
}

std::optional<std::int64_t> retry_after_seconds(std::string_view value, std::int64_t now) {
    value = trim_ascii(value);
    if (value.empty())
        return std::nullopt;
    if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        // Anything beyond a day is as good as a day: the caller caps it far lower.
        if (value.size() > 6)
            return 86400;
        return std::stoll(std::string(value));
    }
    const std::string text(value);
    const time_t when = curl_getdate(text.c_str(), nullptr);
    if (when < 0)
        return std::nullopt;
    return std::max<std::int64_t>(0, static_cast<std::int64_t>(when) - now);
}

}  // namespace kestrova::detail
