#include "kiv_base/process.h"

#include <atomic>
#include <cerrno>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include "kiv_base/random.h"
#include "directory_sets.h"

namespace kiv_base {

namespace {

// Each is 0 until first asked for, and again in a fresh fork child.
std::atomic<pid_t> cached_pid{0};
std::atomic<std::uint64_t> cached_instance{0};

void before_fork() { detail::directory_sets_before_fork(); }

void after_fork_in_parent() { detail::directory_sets_after_fork_in_parent(); }

void after_fork_in_child() {
    cached_pid.store(0, std::memory_order_relaxed);
    cached_instance.store(0, std::memory_order_relaxed);
    detail::directory_sets_after_fork_in_child();
}

// Registered as the library is loaded, before main and so before any thread
// can fork. A registration made by a first call could race a fork on another
// thread: glibc holds its fork lock across the fork, the registering thread
// waits for it inside its guard, and the child inherits the guard marked as
// taken, so the child's own first call waits for it forever.
const int fork_hook_registered = ::pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child);

}  // namespace

pid_t current_pid() {
    pid_t pid = cached_pid.load(std::memory_order_relaxed);
    if (pid == 0) {
        pid = ::getpid();
        cached_pid.store(pid, std::memory_order_relaxed);
    }
    return pid;
}

std::uint64_t current_process_instance() {
    std::uint64_t instance = cached_instance.load(std::memory_order_relaxed);
    if (instance != 0) return instance;
    std::uint64_t drawn = 0;
    while (drawn == 0) drawn = random_u64();
    // Two threads asking first both draw; the first to store wins for both.
    if (cached_instance.compare_exchange_strong(instance, drawn, std::memory_order_relaxed)) return drawn;
    return instance;
}

bool process_exists(pid_t pid) {
    if (pid <= 0) return true;
    // EPERM: it exists but belongs to someone we may not signal.
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

}  // namespace kiv_base
