#include "download/work_pool.hpp"

#include <algorithm>
#include <utility>

namespace kestrova {

unsigned WorkPool::default_threads() {
    return std::max(1u, std::thread::hardware_concurrency());
}

WorkPool::WorkPool(unsigned threads, std::uint64_t budget, std::function<void()> on_job_done)
    : budget_(budget), on_job_done_(std::move(on_job_done)) {
    threads = std::max(1u, threads);
    threads_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i)
        threads_.emplace_back([this, i] { work(i); });
}

WorkPool::~WorkPool() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    has_job_.notify_all();
    threads_.clear();  // joins, once the queue is empty
}

void WorkPool::submit(std::function<void()> job, std::uint64_t cost) {
    {
        const std::lock_guard lock(mutex_);
        queue_.push_back(Job{std::move(job), cost});
    }
    has_job_.notify_one();
}

void WorkPool::run(const std::function<void()>& job, std::uint64_t cost) {
    std::mutex mutex;
    std::condition_variable ran;
    bool done = false;
    submit(
        [&] {
            job();
            // Told with the lock held: once it is let go, this frame may be gone.
            const std::lock_guard lock(mutex);
            done = true;
            ran.notify_one();
        },
        cost);
    std::unique_lock lock(mutex);
    ran.wait(lock, [&] { return done; });
}

bool WorkPool::may_start(unsigned thread) const {
    if (queue_.empty())
        return false;
    const std::uint64_t cost = queue_.front().cost;
    // The large jobs all go to the first thread. Each thread allocates from memory of its
    // own, which it keeps for the next job once freed; a large image worked on by every thread
    // in turn would leave that much behind in each of them.
    if (thread != 0 && cost > budget_ / 2)
        return false;
    return running_ == 0 || running_cost_ + cost <= budget_;
}

std::size_t WorkPool::in_hand() const {
    const std::lock_guard lock(mutex_);
    return queue_.size() + running_;
}

void WorkPool::wait_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return queue_.empty() && running_ == 0; });
}

void WorkPool::work(unsigned thread) {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            has_job_.wait(lock, [this, thread] {
                return may_start(thread) || (stopping_ && queue_.empty());
            });
            if (queue_.empty())
                return;  // stopping, and nothing left
            job = std::move(queue_.front());
            queue_.pop_front();
            ++running_;
            running_cost_ += job.cost;
        }
        job.run();
        job.run = nullptr;  // what it held goes before the job counts as done
        {
            const std::lock_guard lock(mutex_);
            --running_;
            running_cost_ -= job.cost;
        }
        // A job held back by the budget may start now.
        has_job_.notify_all();
        idle_.notify_all();
        if (on_job_done_)
            on_job_done_();
    }
}

}  // namespace kestrova
