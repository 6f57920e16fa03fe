/*
 * Lets many blocking callers share one network thread. A caller in get() queues a pointer to a
 * Call on its own stack, wakes the fetch loop and sleeps; the loop pulls the Call through next(),
 * and its completion callback stores the result and wakes the caller. One service-wide mutex
 * guards the queue, the closing flag and the stored failure, and each Call has its own mutex for
 * its result.
 */
#include "download/fetch_service.hpp"

#include <utility>

namespace kestrova {

// One caller's request, on the caller's stack while it waits.
struct FetchService::Call {
    MultiFetch::Request request;
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    HttpSession::Result result;
    std::exception_ptr error;

    void finish(const HttpSession::Result& r, std::exception_ptr e) {
        // Told with the lock held: once it is let go, the caller may return and the call go.
        const std::lock_guard lock(mutex);
        result = r;
        error = std::move(e);
        done = true;
        ended.notify_one();
    }
};

FetchService::FetchService(const HttpSession& session, MultiFetch::Settings settings)
    : fetch_(session, settings) {
    network_ = std::thread([this] {
        std::exception_ptr failure;
        try {
            fetch_.run([this](MultiFetch::Request& r) { return next(r); });
        } catch (...) {
            failure = std::current_exception();
        }
        // Whatever was handed over and never taken ends here, and so does all that comes.
        std::deque<Call*> left;
        {
            // Closing and emptying the queue happen under one lock, so a concurrent get() has
            // either queued its Call in time to be in `left` or sees closing_ and does not wait.
            // Otherwise a caller could sleep forever.
            const std::lock_guard lock(mutex_);
            closing_ = true;
            failure_ = failure;
            left.swap(queue_);
        }
        for (Call* call : left)
            call->finish(HttpSession::Result{}, failure);
    });
}

// closing_ is set before the wake, so that next() then answers `none` on an empty queue and the
// loop can end. The join comes before the members that the thread uses are destroyed.
FetchService::~FetchService() {
    {
        const std::lock_guard lock(mutex_);
        closing_ = true;
    }
    fetch_.wake();
    network_.join();
}

void FetchService::cancel() {
    fetch_.cancel();
}

MultiFetch::Supply FetchService::next(MultiFetch::Request& request) {
    const std::lock_guard lock(mutex_);
    if (queue_.empty())
        return closing_ ? MultiFetch::Supply::none : MultiFetch::Supply::later;
    Call* call = queue_.front();
    queue_.pop_front();
    request.url = call->request.url;
    request.if_modified_since = call->request.if_modified_since;
    request.on_head = call->request.on_head;
    request.on_body = call->request.on_body;
    // The raw pointer stays valid because get() cannot return before finish() has set `done`.
    request.on_done = [call](const HttpSession::Result& r, std::exception_ptr e) {
        call->finish(r, std::move(e));
    };
    return MultiFetch::Supply::request;
}

HttpSession::Result FetchService::get(const std::string& url, const HttpSession::HeadFn& on_head,
                                      const HttpSession::BodyFn& on_body,
                                      std::int64_t if_modified_since) {
    Call call;
    call.request.url = url;
    call.request.if_modified_since = if_modified_since;
    call.request.on_head = on_head;
    call.request.on_body = on_body;
    {
        const std::lock_guard lock(mutex_);
        // Checked under the same lock as the push, so no Call enters the queue after the network
        // thread has emptied it for the last time.
        if (closing_ || fetch_.cancelled() || fetch_.winding_down()) {
            if (failure_)
                std::rethrow_exception(failure_);
            return HttpSession::Result{};
        }
        queue_.push_back(&call);
    }
    fetch_.wake();
    std::unique_lock lock(call.mutex);
    // The predicate covers spurious wake-ups and a request that ended before the wait began.
    call.ended.wait(lock, [&call] { return call.done; });
    if (call.error)
        std::rethrow_exception(call.error);
    return call.result;
}

}  // namespace kestrova
