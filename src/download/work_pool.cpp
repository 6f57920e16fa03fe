#include "download/work_pool.hpp"

#include <algorithm>
#include <utility>

namespace kestrova {

unsigned WorkPool::default_threads() {
    return std::max(1u, std::thread::hardware_concurrency());
}

WorkPool::WorkPool(unsigned threads, std::function<void()> on_job_done)
    : on_job_done_(std::move(on_job_done)) {
    threads = std::max(1u, threads);
    threads_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i)
        threads_.emplace_back([this] { work(); });
}

WorkPool::~WorkPool() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    has_job_.notify_all();
    threads_.clear();  // joins, once the queue is empty
}

void WorkPool::submit(std::function<void()> job) {
    {
        const std::lock_guard lock(mutex_);
        queue_.push_back(std::move(job));
    }
    has_job_.notify_one();
}

std::size_t WorkPool::in_hand() const {
    const std::lock_guard lock(mutex_);
    return queue_.size() + running_;
}

void WorkPool::wait_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return queue_.empty() && running_ == 0; });
}

void WorkPool::work() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            has_job_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty())
                return;  // stopping, and nothing left
            job = std::move(queue_.front());
            queue_.pop_front();
            ++running_;
        }
        job();
        job = nullptr;  // what it held goes before the job counts as done
        {
            const std::lock_guard lock(mutex_);
            --running_;
        }
        idle_.notify_all();
        if (on_job_done_)
            on_job_done_();
    }
}

}  // namespace kestrova
