#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrova {

// Threads for the image work of a run (conversion, compression), beside the thread that
// receives the bodies. A job in hand is one waiting or being worked on; the caller bounds how
// many it hands over (their bodies wait in their temporary files, not in memory), the pool
// bounds how many are worked on at once: one per thread, and together no more than `budget`
// of cost (the memory they take, say), though a job always starts when no other runs. Jobs
// start in the order they were handed over.
class WorkPool {
  public:
    // As many threads as the machine has cores.
    static unsigned default_threads();

    // The pixels of the images worked on at once, for a budget of cost in pixels. Decoding and
    // encoding an image take about 7 bytes per pixel: two 12-megapixel photographs side by side
    // would take some 170 MB, so a photograph that size is worked on alone, two of 8 megapixels
    // side by side.
    static constexpr std::uint64_t IMAGE_PIXEL_BUDGET = 16'000'000;

    // `threads` threads (at least one). `on_job_done`, when given, runs on a pool thread after
    // each job, with nothing locked: the network thread's wake-up.
    WorkPool(unsigned threads, std::uint64_t budget, std::function<void()> on_job_done = {});
    // Finishes every job in hand, then ends the threads.
    ~WorkPool();
    WorkPool(const WorkPool&) = delete;
    WorkPool& operator=(const WorkPool&) = delete;

    unsigned threads() const { return static_cast<unsigned>(threads_.size()); }

    // Queues `job`, which costs `cost` while it runs; it must not throw.
    void submit(std::function<void()> job, std::uint64_t cost = 0);

    // Queues `job` as submit does and returns once it has run: the caller's body waits in its
    // file meanwhile.
    void run(const std::function<void()>& job, std::uint64_t cost = 0);

    // Jobs waiting or being worked on.
    std::size_t in_hand() const;

    // Returns once no job is in hand.
    void wait_idle();

  private:
    struct Job {
        std::function<void()> run;
        std::uint64_t cost = 0;
    };

    void work(unsigned thread);
    // With mutex_ held: the next job may start now on `thread`.
    bool may_start(unsigned thread) const;

    const std::uint64_t budget_;
    const std::function<void()> on_job_done_;
    mutable std::mutex mutex_;
    std::condition_variable has_job_;
    std::condition_variable idle_;
    std::deque<Job> queue_;
    std::size_t running_ = 0;
    std::uint64_t running_cost_ = 0;
    bool stopping_ = false;
    std::vector<std::jthread> threads_;
};

}  // namespace kestrova
