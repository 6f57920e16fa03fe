#include "batch/interrupts.hpp"

#include <pthread.h>
#include <signal.h>

#include <cstdlib>
#include <thread>

#include "common/pending_files.hpp"

namespace kestrova {

namespace {

// The signals that stop a run: SIGHUP (the terminal closed) and SIGQUIT too, unless the
// program was started with them ignored (nohup): then they stay ignored.
sigset_t interrupt_set() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    for (const int sig : {SIGHUP, SIGQUIT}) {
        struct sigaction current {};
        if (::sigaction(sig, nullptr, &current) == 0 && current.sa_handler != SIG_IGN)
            sigaddset(&set, sig);
    }
    return set;
}

}  // namespace

Interrupts::Interrupts() : set_(interrupt_set()) {
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
}

void Interrupts::watch(std::function<void()> on_first) {
    {
        std::lock_guard lock(mutex_);
        on_first_ = std::move(on_first);
    }
    // Detached: it waits for as long as the process lives and holds nothing that must be freed.
    std::call_once(started_, [this] { std::thread([this] { take_signals(); }).detach(); });
}

void Interrupts::unwatch() {
    std::lock_guard lock(mutex_);
    on_first_ = nullptr;
}

void Interrupts::take_signals() {
    for (;;) {
        int sig = 0;
        if (sigwait(&set_, &sig) != 0)
            continue;
        int none = 0;
        if (first_.compare_exchange_strong(none, sig)) {
            std::lock_guard lock(mutex_);
            if (on_first_)
                on_first_();
            continue;
        }
        PendingFiles::instance().abandon();
        std::_Exit(128 + sig);
    }
}

}  // namespace kestrova
