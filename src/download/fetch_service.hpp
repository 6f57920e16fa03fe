#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "download/multi_fetch.hpp"

namespace kestrova {

// A MultiFetch on a network thread of its own, for callers that each want one request at a
// time and wait for it, as with HttpSession::get: each item of a run on its own thread, up to
// `jobs` of them, their requests all in flight side by side on the one session. The head and
// body callbacks run on the network thread while the caller waits.
class FetchService {
  public:
    FetchService(const HttpSession& session, MultiFetch::Settings settings);
    // Stops every request still in flight and ends the network thread.
    ~FetchService();
    FetchService(const FetchService&) = delete;
    FetchService& operator=(const FetchService&) = delete;

    // As HttpSession::get, from any thread: returns once the request has ended. After a cancel
    // it returns at once, not complete.
    HttpSession::Result get(const std::string& url, const HttpSession::HeadFn& on_head,
                            const HttpSession::BodyFn& on_body,
                            std::int64_t if_modified_since = -1);

    // From any thread: every request stops at its next piece, and later ones are not sent.
    void cancel();
    // From any thread: later requests are not sent and those waiting for their host end now;
    // those in flight end as their callbacks decide.
    void wind_down() { fetch_.wind_down(); }

  private:
    struct Call;
    MultiFetch::Supply next(MultiFetch::Request& request);

    MultiFetch fetch_;
    std::mutex mutex_;
    std::deque<Call*> queue_;
    bool closing_ = false;
    // What ended the network thread, when libcurl itself failed.
    std::exception_ptr failure_;
    std::thread network_;
};

}  // namespace kestrova
