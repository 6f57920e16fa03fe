#pragma once

// What one request through libcurl is made of, shared by the one-at-a-time session and the
// run that keeps several requests in flight: the handle's settings, the state of one attempt
// that libcurl's callbacks fill in, and the texts of its failures. Only the download library
// includes this; its callers see neither libcurl nor these types.

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "download/http_session.hpp"

namespace kestrova::detail {

using Clock = std::chrono::steady_clock;

// Every option we set changes what a request does or may do; a handle that refused one is
// not used.
void check(CURLcode rc);

// Sets on `h` what every request of the session has: the protocols allowed, cookies and DNS
// through `share`, headers, encodings, time-outs, the body limit, the callbacks (whose data
// pointers each attempt sets) and the error buffer, which must live as long as the handle.
void configure_handle(CURL* h, CURLSH* share, const HttpSession::Options& options,
                      std::string& error_buffer);

// The state of one attempt at one request, shared with libcurl's callbacks. The callbacks
// never let an exception pass into libcurl: they keep it and stop the transfer.
struct Transfer {
    Transfer(CURL* h, const std::string& u, const HttpSession::HeadFn& head,
             const HttpSession::BodyFn& bodyfn, const HttpSession::Options& opts,
             bool honour_retry_after_ = false)
        : handle(h),
          url(u),
          on_head(head),
          on_body(bodyfn),
          options(opts),
          honour_retry_after(honour_retry_after_) {}

    CURL* handle;
    const std::string& url;
    const HttpSession::HeadFn& on_head;
    const HttpSession::BodyFn& on_body;
    const HttpSession::Options& options;
    // A 429 or 503 that says when to come back is not a failure yet: its seconds are kept in
    // retry_after and its body is read away, as a redirect's is.
    const bool honour_retry_after;

    Clock::time_point last_activity = Clock::now();
    bool timed_out = false;
    bool stopped = false;
    bool decided = false;
    std::exception_ptr error;
    std::uint64_t body_bytes = 0;
    // Set when the response is a redirect: where it points, as sent.
    std::optional<std::string> redirect;
    // Set when the response asked to be retried after these seconds (not capped here).
    std::optional<std::int64_t> retry_after;

    // The header block being received.
    long block_status = 0;
    std::string block_reason;
    std::string block_location;

    // Status and Content-Type of the final response: the first block that is neither
    // informational nor a redirect.
    void decide();
    bool header_line(std::string_view line);
    bool body(const char* data, std::size_t size);
    // Points the handle's callbacks at this attempt.
    void attach();
};

// Only an attempt that never got a connection is repeated: once the request may have reached
// the server, it is not sent again.
bool connect_failed(CURL* h, CURLcode rc);

// "Read timed out (no data for 15 s) for url: ...".
std::string read_timeout_text(std::chrono::milliseconds timeout, const std::string& url);

// libcurl's text for a failure, without the user information of any URL in it.
std::string failure_text(CURLcode rc, const std::string& error_buffer, const std::string& url);

// A redirect's Location, resolved against the URL that answered it and encoded.
std::string resolve_location(const std::string& base, const std::string& location);

// The request's headers: none, or If-Modified-Since for `if_modified_since` >= 0.
using HeaderList = std::unique_ptr<curl_slist, void (*)(curl_slist*)>;
HeaderList request_headers(std::int64_t if_modified_since);

// The seconds a Retry-After value asks for (a number of seconds, or an HTTP date from which
// `now` is taken), never below 0; none when the value is neither.
std::optional<std::int64_t> retry_after_seconds(std::string_view value, std::int64_t now);

}  // namespace kestrova::detail
