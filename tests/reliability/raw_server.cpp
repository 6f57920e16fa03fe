#include "raw_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace kestrova::test {

namespace {
constexpr int kPollMs = 50;
constexpr std::size_t kMaxHead = 64 * 1024;
}  // namespace

RawServer::RawServer(Respond respond) : respond_(std::move(respond)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The zeroed address asks for port 0, so the kernel picks a free one and getsockname reads it
    // back for url().
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listen_fd_, 16) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("raw server: cannot listen on 127.0.0.1");
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
}

RawServer::~RawServer() {
    // A callback still running holds up the joins below, so it has to return by itself.
    stopping_ = true;
    acceptor_.join();
    // No new workers once the acceptor has ended.
    for (auto& w : workers_)
        w.join();
    ::close(listen_fd_);
}

std::string RawServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void RawServer::send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        // MSG_NOSIGNAL makes a write to a closed peer fail here instead of raising SIGPIPE, which
        // would end the test process.
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;  // the client has gone: nothing more to say
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

void RawServer::accept_loop() {
    while (!stopping_) {
        pollfd p{listen_fd_, POLLIN, 0};
        if (::poll(&p, 1, kPollMs) <= 0)
            continue;
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::lock_guard lock(mutex_);
        workers_.emplace_back([this, fd] { serve(fd); });
    }
}

void RawServer::serve(int fd) {
    std::string buf;
    Then then = Then::close;
    while (!stopping_) {
        const std::size_t end = buf.find("\r\n\r\n");
        if (end == std::string::npos) {
            if (buf.size() > kMaxHead)
                break;
            pollfd p{fd, POLLIN, 0};
            const int ready = ::poll(&p, 1, kPollMs);
            if (ready < 0 && errno != EINTR)
                break;
            if (ready <= 0)
                continue;
            char chunk[4096];
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                break;
            buf.append(chunk, static_cast<std::size_t>(n));
            continue;
        }
        // "GET /path HTTP/1.1"
        const std::string line = buf.substr(0, buf.find("\r\n"));
        // Bytes after the head stay in buf as the start of the next request.
        buf.erase(0, end + 4);
        const std::size_t sp1 = line.find(' ');
        // For "GET /a HTTP/1.1" the spaces are at 3 and 6, giving the 2 characters "/a"; without a
        // second space the rest of the line is taken.
        const std::size_t sp2 = line.find(' ', sp1 + 1);
        const std::string path =
            sp1 == std::string::npos ? "" : line.substr(sp1 + 1, sp2 - sp1 - 1);
        then = respond_(fd, path);
        if (then != Then::keep)
            break;
    }
    // Lingering for zero seconds makes close() drop unsent data and send RST.
    if (then == Then::reset) {
        const linger abort{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    ::close(fd);
}

}  // namespace kestrova::test
