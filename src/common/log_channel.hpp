#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace kestrova {

// The one way every part of the program reports to the user. `log` writes the message to the
// diagnostic log and queues "[HH:MM:SS] message\n" for the window's log pane (or, with
// show_dates, "[YYYY-MM-DD HH:MM:SS] message\n"). Any thread may
// log; only the UI thread takes lines. `log` never waits for the UI thread.
class LogChannel {
  public:
    void log(std::string_view message);

    // Takes the oldest queued line; false when the queue is empty.
    bool try_pop(std::string& line);

    // Lines from now on carry the date too: a log kept in a file over many nights must tell
    // one night from the next.
    void show_dates(bool on);

    // Discards every queued line.
    void clear();

    // Called each time a line has been queued, on the thread that logged it and with the channel
    // locked: it must neither log nor take lines, and must not wait for long. A front end that
    // shows each line as it comes wakes its printer from here; empty (the default) for none.
    void on_line(std::function<void()> notify);

  private:
    std::mutex mutex_;
    std::deque<std::string> lines_;
    std::function<void()> notify_;
    std::atomic<bool> dated_{false};
};

}  // namespace kestrova
