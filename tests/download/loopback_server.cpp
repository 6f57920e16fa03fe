/*
 * Runs the Python test server as a child process and talks to it through two pipes: one line on
 * its standard output brings back the port, and its standard input stays open while the object
 * lives. The constructor blocks until that line has come, so a finished object has the port that
 * url() needs. The destructor closes the input, ends the child and reaps it. The free functions
 * make certificates with the openssl tool, find a port that refuses connections and build test
 * bodies.
 */
#include "loopback_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "support/temp_dir.hpp"

namespace kestrova::test {

LoopbackServer::LoopbackServer(const std::vector<std::string>& args) {
    int in_pipe[2];
    int out_pipe[2];
    // Close-on-exec keeps the pipe ends out of other programs this process starts; the copies dup2
    // makes at 0 and 1 lack the flag and survive execv.
    if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const std::string script = data_path("download/loopback_server.py");
    std::vector<std::string> argv_s{KESTROVA_PYTHON, script};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    for (const auto& a : args) {
        if (a == "--tls")
            scheme_ = "https";
    }
    // These pointers lead into argv_s, which must not change from here on. Building them before
    // the fork leaves the child with system calls alone.
    std::vector<char*> argv;
    for (auto& a : argv_s)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_ = ::fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        ::dup2(in_pipe[0], 0);
        ::dup2(out_pipe[1], 1);
        ::close(in_pipe[0]);
        ::close(in_pipe[1]);
        ::close(out_pipe[0]);
        ::close(out_pipe[1]);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    stdin_fd_ = in_pipe[1];

    std::string line;
    char c = 0;
    // End of file also ends the loop: a child that exits early, as after a failed execv, gives a
    // short line and not a hang, since the parent has closed its own write end.
    while (::read(out_pipe[0], &c, 1) == 1 && c != '\n')
        line += c;
    ::close(out_pipe[0]);
    if (std::sscanf(line.c_str(), "PORT %d", &port_) != 1)
        throw std::runtime_error("loopback server did not start: " + line);
}

LoopbackServer::~LoopbackServer() {
    if (stdin_fd_ >= 0)
        ::close(stdin_fd_);
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}

std::string LoopbackServer::url(const std::string& path) const {
    return scheme_ + "://127.0.0.1:" + std::to_string(port_) + path;
}

void make_test_ca(const std::string& folder) {
    const std::string d = "'" + folder + "'";
    const std::string cmd =
        "cd " + d +
        " && printf 'subjectAltName=IP:127.0.0.1\\n' > ext.cnf"
        " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
        "    -keyout ca.key -out ca.pem -days 2 -subj '/CN=Kestrova Test CA'"
        "    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=keyCertSign,cRLSign"
        " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
        "    -keyout server.key -out server.csr -subj '/CN=127.0.0.1'"
        " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial"
        "    -out server.pem -days 2 -extfile ext.cnf"
        " 2>/dev/null >/dev/null";
    if (run_command(cmd) != 0)
        throw std::runtime_error("openssl failed to make the test CA");
}

int refused_port() {
    // Bind an ephemeral port, then close it without listening: connecting is refused.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

std::string byte_pattern(std::size_t n) {
    std::string s(n, '\0');
    // Byte 255 is followed by 0 again at index 256.
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>(i % 256);
    return s;
}

}  // namespace kestrova::test
