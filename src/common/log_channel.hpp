#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <string_view>

namespace kestrova {

// The one way every part of the program reports to the user. `log` writes the message to the
// diagnostic log and queues "[HH:MM:SS] message\n" for the window's log pane. Any thread may
// log; only the UI thread takes lines. `log` never waits for the UI thread.
class LogChannel {
  public:
    void log(std::string_view message);

    // Takes the oldest queued line; false when the queue is empty.
    bool try_pop(std::string& line);

    // Discards every queued line.
    void clear();

  private:
    std::mutex mutex_;
    std::deque<std::string> lines_;
};

}  // namespace kestrova
