#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "download/http_session.hpp"

namespace kestrova {

// Several requests in flight at once on one session (its cookies, look-ups, proxy and TLS
// settings), driven from one thread: the run's network thread. Each request behaves as
// HttpSession::get does (redirects, connection retries, the body limit, the head before the
// first body byte, pieces of at most CHUNK_SIZE), with its callbacks called on that thread,
// and besides:
// - at most `jobs` requests are in hand at a time, so at most that many are in flight on one
//   HTTP/2 connection (which multiplexes them when the server offers it) or over as many
//   connections per host;
// - a request's read time-out ends that request only;
// - a 429 or 503 that carries Retry-After (seconds or a date) holds back every request to
//   that host for that long, at most RETRY_AFTER_CAP, and is then sent once more; a second
//   such answer fails as any error status does.
class MultiFetch {
  public:
    static constexpr std::chrono::seconds RETRY_AFTER_CAP{60};

    struct Settings {
        int jobs = 1;
        // None: the session's.
        std::optional<std::chrono::milliseconds> read_timeout = {};
    };

    // How one request ended: its result, or what HttpSession::get would have thrown. Called
    // once per request, also when the run is cancelled (then not complete and no error). It
    // must not throw.
    using DoneFn = std::function<void(const HttpSession::Result& result, std::exception_ptr error)>;

    struct Request {
        std::string url;  // as in the table: encoded here
        std::int64_t if_modified_since = -1;
        HttpSession::HeadFn on_head;
        HttpSession::BodyFn on_body;
        DoneFn on_done;
    };

    // What the supplier of requests has: one (filled in), none for now (it calls wake() when
    // it has), or none any more.
    enum class Supply { request, later, none };
    using NextFn = std::function<Supply(Request& request)>;

    MultiFetch(const HttpSession& session, Settings settings);
    ~MultiFetch();
    MultiFetch(const MultiFetch&) = delete;
    MultiFetch& operator=(const MultiFetch&) = delete;

    // Takes requests from `next` whenever fewer than `jobs` are in hand, until it has none any
    // more and every request taken has ended, or until a cancel. Throws HttpError only when
    // libcurl itself fails (out of memory), after ending every request.
    void run(const NextFn& next);

    // From any thread: every request stops at its next piece of data, or at once when it is
    // waiting, and run() returns; no request is taken any more.
    void cancel();
    bool cancelled() const { return cancelled_.load(); }

    // From any thread: no request is taken any more and those waiting (for their host) end
    // now, while those in flight go on until their own callbacks stop them (a run's cancel
    // stops each at its next piece). run() returns once they have ended.
    void wind_down();
    bool winding_down() const { return winding_down_.load(); }

    // From any thread: the supplier may have a request now.
    void wake();

  private:
    struct Handle;
    struct Job;

    void begin(std::unique_ptr<Job> job);
    void start(std::unique_ptr<Job> job);
    void finish(Job& job, int rc);
    void end(Job& job, const HttpSession::Result& result, std::exception_ptr error);
    std::unique_ptr<Handle> take_handle();
    void start_due(std::chrono::steady_clock::time_point now);
    void stop_all();

    const HttpSession& session_;
    const Settings settings_;
    HttpSession::Options options_;
    void* multi_;  // CURLM*, kept out of the callers' includes
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> winding_down_{false};

    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace kestrova
