#pragma once

#include <signal.h>

#include <atomic>
#include <functional>
#include <mutex>

namespace kestrova {

// SIGINT and SIGTERM, and SIGHUP and SIGQUIT unless they were ignored when the program
// started, as the user's way to stop a console run. The first one calls `on_first`
// (the cancel); a second one ends the process at once, with status 128 + its number, after
// removing the files being written (PendingFiles).
//
// The signals are taken by a thread of their own through sigwait, never by a handler, so that
// `on_first` may do anything a thread may.
class Interrupts {
  public:
    // Blocks the signals in the calling thread and so in every thread started after it:
    // create it before any other thread exists.
    Interrupts();
    Interrupts(const Interrupts&) = delete;
    Interrupts& operator=(const Interrupts&) = delete;

    // Takes the signals from now on; the first one calls `on_first` until unwatch().
    void watch(std::function<void()> on_first);
    // After it returns, `on_first` is not called, nor running: what it uses may go.
    void unwatch();

    // The first signal's number, or 0.
    int received() const { return first_.load(); }

  private:
    void take_signals();

    const sigset_t set_;
    std::atomic<int> first_{0};
    std::once_flag started_;
    std::mutex mutex_;
    std::function<void()> on_first_;
};

}  // namespace kestrova
