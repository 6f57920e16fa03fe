#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kestrova::test {

// A loopback HTTP/1.1 server inside the test process, for the faults that a well-behaved
// server library will not make: a connection reset at a chosen point, a body longer than its
// Content-Length, a redirect to itself. Each connection has its own thread, which hands the
// requests that arrive on it to `respond` one after another.
class RawServer {
  public:
    enum class Then { keep, close, reset };
    // Writes the whole response (or none) to `fd` for the request of `path`; says what becomes
    // of the connection afterwards: kept for the next request, closed, or reset (RST).
    using Respond = std::function<Then(int fd, const std::string& path)>;

    explicit RawServer(Respond respond);
    ~RawServer();
    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;

    std::string url(const std::string& path) const;

    static void send_all(int fd, std::string_view data);

  private:
    void accept_loop();
    void serve(int fd);

    Respond respond_;
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<std::thread> workers_;
};

}  // namespace kestrova::test
