#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kestrova::test {

// tests/download/loopback_server.py on 127.0.0.1, run by Debian's python3 for as long as
// this object lives (the script also stops by itself when this process goes away).
class LoopbackServer {
  public:
    explicit LoopbackServer(const std::vector<std::string>& args = {});
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port>" + path (or https when started with --tls).
    std::string url(const std::string& path) const;

  private:
    pid_t pid_ = -1;
    int stdin_fd_ = -1;
    int port_ = 0;
    std::string scheme_ = "http";
};

// A test certificate authority and a server certificate for 127.0.0.1 signed by it, made with
// the openssl tool in `folder`: ca.pem, server.pem, server.key.
void make_test_ca(const std::string& folder);

// A local TCP port on which nothing listens.
int refused_port();

// The Python server's /bytes bodies (and any other test body built the same way): byte i is
// i mod 256.
std::string byte_pattern(std::size_t n);

}  // namespace kestrova::test
