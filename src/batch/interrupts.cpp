#include "batch/interrupts.hpp"

#include <pthread.h>
#include <signal.h>

#include <cstdlib>
#include <thread>

#include "common/pending_files.hpp"

namespace kestrova {

namespace {

sigset_t interrupt_set() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

Interrupts::Interrupts() {
    const sigset_t set = interrupt_set();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void Interrupts::watch(std::function<void()> on_first) {
    // Detached: it waits for as long as the process lives and holds nothing that must be freed.
    std::thread([this, on_first = std::move(on_first)] {
        const sigset_t set = interrupt_set();
        for (;;) {
            int sig = 0;
            if (sigwait(&set, &sig) != 0)
                continue;
            int none = 0;
            if (first_.compare_exchange_strong(none, sig)) {
                on_first();
                continue;
            }
            PendingFiles::instance().abandon();
            std::_Exit(128 + sig);
        }
    }).detach();
}

}  // namespace kestrova
