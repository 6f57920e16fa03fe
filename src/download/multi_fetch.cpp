#include "download/multi_fetch.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/config.hpp"
#include "common/text.hpp"
#include "download/http_transfer.hpp"
#include "download/url_text.hpp"

namespace kestrova {

using namespace detail;

namespace {

using detail::check;

// The longest the loop sleeps with nothing to do: a cancel and the read time-outs are seen
// within it even when libcurl has no timer of its own running.
constexpr std::chrono::milliseconds MAX_SLEEP{200};

void check(CURLMcode rc) {
    if (rc != CURLM_OK)
        throw HttpError(curl_multi_strerror(rc));
}

// The host a request goes to, lower-cased; "" when the URL has none that libcurl can read
// (the request then fails with libcurl's own text).
std::string host_of(const std::string& url) {
    const std::unique_ptr<CURLU, void (*)(CURLU*)> u(curl_url(), curl_url_cleanup);
    char* host = nullptr;
    if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != 0 ||
        curl_url_get(u.get(), CURLUPART_HOST, &host, 0) != 0)
        return {};
    std::string out = to_lower(host);
    curl_free(host);
    return out;
}

// A transfer that can share a connection waits for one to be known rather than opening its
// own. Only HTTPS can multiplex here (HTTP/2 is negotiated during the TLS handshake); over
// plain HTTP the wait would only hold back the first requests to each host.
long pipewait_for(const std::string& url) {
    return starts_with_ascii_nocase(url, "https:") ? 1L : 0L;
}

}  // namespace

// One easy handle with the session's settings, kept from one request to the next.
struct MultiFetch::Handle {
    CURL* h = nullptr;
    std::string error_buffer;
    ~Handle() {
        if (h)
            curl_easy_cleanup(h);
    }
};

// One request: its callbacks, where it is in its redirects and attempts, and its handle while
// it is in flight.
struct MultiFetch::Job {
    Request request;
    HttpSession::BodyFn body;  // the request's, stopped by a cancel
    std::unique_ptr<Handle> handle;
    HeaderList headers{nullptr, curl_slist_free_all};
    std::string current;  // the URL of this hop, encoded
    std::string host;
    long redirects = 0;
    int attempt = 0;
    bool retried_after = false;
    Clock::time_point start_at{};
    std::optional<Transfer> transfer;
};

struct MultiFetch::State {
    std::vector<std::unique_ptr<Handle>> free_handles;
    std::unordered_map<CURL*, std::unique_ptr<Job>> active;
    std::vector<std::unique_ptr<Job>> waiting;
    // Hosts that asked to be left alone, and until when.
    std::unordered_map<std::string, Clock::time_point> host_until;
};

MultiFetch::MultiFetch(const HttpSession& session, Settings settings)
    : session_(session),
      settings_(settings),
      options_(session.options_),
      multi_(curl_multi_init()),
      state_(std::make_unique<State>()) {
    if (!multi_)
        throw HttpError("curl_multi_init failed");
    if (settings_.read_timeout)
        options_.read_timeout = *settings_.read_timeout;
    CURLM* m = static_cast<CURLM*>(multi_);
    const long jobs = std::max(1, settings_.jobs);
    try {
        check(curl_multi_setopt(m, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX));
        // Over HTTP/1.1 one connection carries one request at a time.
        check(curl_multi_setopt(m, CURLMOPT_MAX_HOST_CONNECTIONS, jobs));
    } catch (...) {
        curl_multi_cleanup(m);
        throw;
    }
}

MultiFetch::~MultiFetch() {
    CURLM* m = static_cast<CURLM*>(multi_);
    for (auto& [h, job] : state_->active)
        curl_multi_remove_handle(m, h);
    state_.reset();
    curl_multi_cleanup(m);
}

void MultiFetch::cancel() {
    cancelled_ = true;
    wake();
}

void MultiFetch::wind_down() {
    winding_down_ = true;
    wake();
}

void MultiFetch::wake() {
    curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

std::unique_ptr<MultiFetch::Handle> MultiFetch::take_handle() {
    if (!state_->free_handles.empty()) {
        auto handle = std::move(state_->free_handles.back());
        state_->free_handles.pop_back();
        return handle;
    }
    auto handle = std::make_unique<Handle>();
    handle->h = curl_easy_init();
    if (!handle->h)
        throw HttpError("curl_easy_init failed");
    configure_handle(handle->h, static_cast<CURLSH*>(session_.share_.get()), options_,
                     handle->error_buffer);
    return handle;
}

void MultiFetch::begin(std::unique_ptr<Job> job) {
    job->body = [this, &on_body = job->request.on_body](const char* data, std::size_t size) {
        return !cancelled_.load() && on_body(data, size);
    };
    std::exception_ptr error;
    try {
        job->headers = request_headers(job->request.if_modified_since);
        job->current = encode_url(job->request.url);
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        end(*job, {}, std::move(error));
        return;
    }
    start(std::move(job));
}

// Sends the job's current hop, or holds it back while its host asked for a pause.
void MultiFetch::start(std::unique_ptr<Job> job) {
    Job& j = *job;
    std::exception_ptr error;
    try {
        j.host = host_of(j.current);
        const auto until = state_->host_until.find(j.host);
        if (until != state_->host_until.end() && until->second > Clock::now()) {
            j.start_at = until->second;
            state_->waiting.push_back(std::move(job));
            return;
        }
        if (!j.handle)
            j.handle = take_handle();
        CURL* h = j.handle->h;
        ++j.attempt;
        check(curl_easy_setopt(h, CURLOPT_URL, j.current.c_str()));
        check(curl_easy_setopt(h, CURLOPT_HTTPGET, 1L));
        check(curl_easy_setopt(h, CURLOPT_HTTPHEADER, j.headers.get()));
        check(curl_easy_setopt(h, CURLOPT_PIPEWAIT, pipewait_for(j.current)));
        check(curl_easy_setopt(h, CURLOPT_PRIVATE, &j));
        j.transfer.emplace(h, j.current, j.request.on_head, j.body, options_, !j.retried_after);
        j.transfer->attach();
        j.handle->error_buffer[0] = '\0';
        check(curl_multi_add_handle(static_cast<CURLM*>(multi_), h));
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        end(j, {}, std::move(error));
        return;
    }
    state_->active.emplace(j.handle->h, std::move(job));
}

void MultiFetch::end(Job& job, const HttpSession::Result& result, std::exception_ptr error) {
    if (job.handle) {
        // The list goes with the job: the handle must not keep pointing at it.
        curl_easy_setopt(job.handle->h, CURLOPT_HTTPHEADER, nullptr);
        state_->free_handles.push_back(std::move(job.handle));
    }
    job.transfer.reset();
    if (job.request.on_done)
        job.request.on_done(result, std::move(error));
}

// A transfer libcurl has finished with `rc`, already out of the multi handle: the request
// ends, or goes on with its next hop or attempt.
void MultiFetch::finish(Job& job, int code) {
    const auto rc = static_cast<CURLcode>(code);
    Transfer& t = *job.transfer;
    const int attempt = job.attempt;
    std::exception_ptr error;
    try {
        if (t.error)
            std::rethrow_exception(t.error);
        if (rc == CURLE_OK && !t.decided && !t.redirect)
            t.decide();  // an empty body never reaches the write callback
        if (rc == CURLE_OK && t.retry_after) {
            job.retried_after = true;
            job.attempt = 0;
            const auto wait = std::min<std::chrono::seconds>(std::chrono::seconds(*t.retry_after),
                                                             RETRY_AFTER_CAP);
            auto& until = state_->host_until[job.host];
            until = std::max(until, Clock::now() + wait);
            return;  // taken up again by the caller
        }
        if (rc == CURLE_OK && t.redirect) {
            if (job.redirects == HttpSession::MAX_REDIRECTS) {
                throw HttpError("Maximum (" + std::to_string(HttpSession::MAX_REDIRECTS) +
                                    ") redirects followed",
                                attempt, HttpFailure::redirects, 0,
                                std::to_string(HttpSession::MAX_REDIRECTS));
            }
            ++job.redirects;
            job.attempt = 0;
            job.current = resolve_location(job.current, *t.redirect);
            return;
        }
        if (rc == CURLE_OK) {
            end(job, HttpSession::Result{true, attempt}, nullptr);
            return;
        }
        if (t.stopped) {
            end(job, HttpSession::Result{false, attempt}, nullptr);
            return;
        }
        if (rc == CURLE_FILESIZE_EXCEEDED)  // an honest Content-Length beyond the limit
            throw HttpError(body_too_large_text(options_.max_body_bytes), attempt);
        if (t.timed_out)
            throw read_timeout_error(options_.read_timeout, job.current, attempt);
        if (connect_failed(job.handle->h, rc) && attempt <= Config::MAX_RETRIES) {
            if (options_.before_retry)
                options_.before_retry();
            return;
        }
        throw failure_error(job.handle->h, rc, job.handle->error_buffer, job.current, attempt);
    } catch (...) {
        error = std::current_exception();
    }
    end(job, HttpSession::Result{false, attempt}, std::move(error));
}

void MultiFetch::start_due(Clock::time_point now) {
    auto& waiting = state_->waiting;
    // Taken out first: start() may put a job back.
    std::vector<std::unique_ptr<Job>> due;
    for (auto it = waiting.begin(); it != waiting.end();) {
        if ((*it)->start_at <= now) {
            due.push_back(std::move(*it));
            it = waiting.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& job : due)
        start(std::move(job));
}

void MultiFetch::stop_all() {
    CURLM* m = static_cast<CURLM*>(multi_);
    auto active = std::move(state_->active);
    state_->active.clear();
    for (auto& [h, job] : active) {
        curl_multi_remove_handle(m, h);
        end(*job, HttpSession::Result{false, job->attempt}, nullptr);
    }
    auto waiting = std::move(state_->waiting);
    state_->waiting.clear();
    for (auto& job : waiting)
        end(*job, HttpSession::Result{false, job->attempt}, nullptr);
}

void MultiFetch::run(const NextFn& next) {
    CURLM* m = static_cast<CURLM*>(multi_);
    const std::size_t jobs = static_cast<std::size_t>(std::max(1, settings_.jobs));
    bool supply_open = true;
    try {
        for (;;) {
            if (cancelled_.load()) {
                stop_all();
                return;
            }
            if (winding_down_.load()) {
                supply_open = false;
                auto waiting = std::move(state_->waiting);
                state_->waiting.clear();
                for (auto& job : waiting)
                    end(*job, HttpSession::Result{false, job->attempt}, nullptr);
            }
            while (supply_open && state_->active.size() + state_->waiting.size() < jobs) {
                auto job = std::make_unique<Job>();
                const Supply s = next(job->request);
                if (s == Supply::none) {
                    supply_open = false;
                } else if (s == Supply::later) {
                    break;  // it calls wake() once it has one
                } else {
                    begin(std::move(job));
                }
            }
            const auto now = Clock::now();
            start_due(now);
            if (!supply_open && state_->active.empty() && state_->waiting.empty())
                return;

            int running = 0;
            check(curl_multi_perform(m, &running));
            bool ended = false;
            int queued = 0;
            while (CURLMsg* msg = curl_multi_info_read(m, &queued)) {
                if (msg->msg != CURLMSG_DONE)
                    continue;
                CURL* h = msg->easy_handle;
                const CURLcode rc = msg->data.result;
                check(curl_multi_remove_handle(m, h));
                auto node = state_->active.extract(h);
                std::unique_ptr<Job> job = std::move(node.mapped());
                finish(*job, rc);
                ended = true;
                // Still holding its handle: a next hop, attempt or a wait for its host.
                if (job->handle)
                    start(std::move(job));
            }
            if (ended)
                continue;  // room for more, or a next hop to send

            long timeout = -1;
            check(curl_multi_timeout(m, &timeout));
            auto sleep = MAX_SLEEP;
            if (timeout >= 0)
                sleep = std::min(sleep, std::chrono::milliseconds(timeout));
            for (const auto& job : state_->waiting) {
                sleep = std::min(sleep, std::chrono::ceil<std::chrono::milliseconds>(
                                            std::max(job->start_at - now, Clock::duration{})));
            }
            if (sleep.count() > 0)
                check(curl_multi_poll(m, nullptr, 0, static_cast<int>(sleep.count()), nullptr));
        }
    } catch (...) {
        stop_all();
        throw;
    }
}

}  // namespace kestrova
