#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrova {

// Threads for the image work of a run (conversion, compression), beside the thread that
// receives the bodies. A job in hand is one waiting or being worked on; the caller bounds how
// many it hands over (their bodies wait in their temporary files, not in memory), the pool
// bounds how many are worked on at once: one per thread.
class WorkPool {
  public:
    // As many threads as the machine has cores.
    static unsigned default_threads();

    // `threads` threads (at least one). `on_job_done`, when given, runs on a pool thread after
    // each job, with nothing locked: the network thread's wake-up.
    explicit WorkPool(unsigned threads, std::function<void()> on_job_done = {});
    // Finishes every job in hand, then ends the threads.
    ~WorkPool();
    WorkPool(const WorkPool&) = delete;
    WorkPool& operator=(const WorkPool&) = delete;

    unsigned threads() const { return static_cast<unsigned>(threads_.size()); }

    // Queues `job`; it must not throw.
    void submit(std::function<void()> job);

    // Jobs waiting or being worked on.
    std::size_t in_hand() const;

    // Returns once no job is in hand.
    void wait_idle();

  private:
    void work();

    const std::function<void()> on_job_done_;
    mutable std::mutex mutex_;
    std::condition_variable has_job_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> queue_;
    std::size_t running_ = 0;
    bool stopping_ = false;
    std::vector<std::jthread> threads_;
};

}  // namespace kestrova
