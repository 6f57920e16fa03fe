#pragma once

#include <atomic>
#include <functional>

namespace kestrova {

// SIGINT and SIGTERM as the user's way to stop a console run. The first one calls `on_first`
// (the cancel); a second one ends the process at once, with status 128 + its number, after
// removing the files being written (PendingFiles).
//
// The signals are taken by a thread of their own through sigwait, never by a handler, so that
// `on_first` may do anything a thread may.
class Interrupts {
  public:
    // Blocks the two signals in the calling thread and so in every thread started after it:
    // create it before any other thread exists.
    Interrupts();
    Interrupts(const Interrupts&) = delete;
    Interrupts& operator=(const Interrupts&) = delete;

    // Starts taking the signals. Call once.
    void watch(std::function<void()> on_first);

    // The first signal's number, or 0.
    int received() const { return first_.load(); }

  private:
    std::atomic<int> first_{0};
};

}  // namespace kestrova
