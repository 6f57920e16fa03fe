#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "common/unique_fd.hpp"

namespace kestrova::test {

// Runs `action` at the first open (FAN_OPEN_PERM) or read (FAN_ACCESS_PERM) of the file at
// `path`, by any thread of any process. The kernel holds that open or read until the action has
// run, so it happens at a known point of the code under test: no timing involved.
class FileEventHook {
  public:
    FileEventHook(const std::string& path, std::uint64_t mask, std::function<void()> action) {
        const int fd = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_LARGEFILE);
        if (fd < 0)
            return;
        if (::fanotify_mark(fd, FAN_MARK_ADD, mask, AT_FDCWD, path.c_str()) != 0) {
            ::close(fd);
            return;
        }
        available_ = true;
        thread_ = std::thread([fd, action = std::move(action)] {
            // One answer only: closing the group afterwards lets every later access through.
            const UniqueFd group(fd);
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 60'000) <= 0)
                return;
            alignas(fanotify_event_metadata) char buf[4096];
            ssize_t len = ::read(fd, buf, sizeof buf);
            bool done = false;
            for (auto* m = reinterpret_cast<fanotify_event_metadata*>(buf); FAN_EVENT_OK(m, len);
                 m = FAN_EVENT_NEXT(m, len)) {
                if (!done) {
                    action();
                    done = true;
                }
                const fanotify_response r{m->fd, FAN_ALLOW};
                (void)!::write(fd, &r, sizeof r);
                if (m->fd >= 0)
                    ::close(m->fd);
            }
        });
    }
    ~FileEventHook() {
        if (thread_.joinable())
            thread_.join();
    }
    FileEventHook(const FileEventHook&) = delete;
    FileEventHook& operator=(const FileEventHook&) = delete;

    // False where fanotify permission events are not allowed (they need CAP_SYS_ADMIN).
    bool available() const { return available_; }

  private:
    bool available_ = false;
    std::thread thread_;
};

}  // namespace kestrova::test
