#include "kiv_base/process.h"

#include <atomic>
#include <cerrno>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

namespace kiv_base {

namespace {

// 0 until first asked for, and again in a fresh fork child.
std::atomic<pid_t> cached_pid{0};

void forget_pid_in_child() { cached_pid.store(0, std::memory_order_relaxed); }

}  // namespace

pid_t current_pid() {
    static const bool fork_hook = [] {
        ::pthread_atfork(nullptr, nullptr, forget_pid_in_child);
        return true;
    }();
    (void)fork_hook;
    pid_t pid = cached_pid.load(std::memory_order_relaxed);
    if (pid == 0) {
        pid = ::getpid();
        cached_pid.store(pid, std::memory_order_relaxed);
    }
    return pid;
}

bool process_exists(pid_t pid) {
    if (pid <= 0) return true;
    // EPERM: it exists but belongs to someone we may not signal.
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

}  // namespace kiv_base
