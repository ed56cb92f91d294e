// One trial of the fork test, in a process of its own so that the library is
// untouched until the trial: one thread makes the process's first call into
// it (a write) while the main thread forks, again and again, and each child
// then writes too. Exits 0 when every child finished its write, 1 when one
// was stuck (killed after a deadline), 2 when the trial could not be run.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kiv_base/file.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::filesystem::path dir = argv[1];
    std::atomic<bool> go{false};
    std::thread first([&] {
        while (!go.load(std::memory_order_acquire)) {
        }
        (void)kiv_base::write_file_atomic(dir / "parent", "x");
    });
    // The forks span the first call, whenever the thread gets to it.
    constexpr int kForks = 16;
    std::vector<pid_t> children;
    go.store(true, std::memory_order_release);
    for (int i = 0; i < kForks; ++i) {
        const pid_t child = ::fork();
        if (child == 0) {
            const bool written = kiv_base::write_file_atomic(dir / ("child-" + std::to_string(i)), "x").ok();
            ::_exit(written ? 0 : 3);
        }
        if (child > 0) children.push_back(child);
    }
    first.join();
    if (children.size() != kForks) return 2;
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + seconds(5);
    int result = 0;
    for (const pid_t child : children) {
        int status = 0;
        pid_t reaped = 0;
        while ((reaped = ::waitpid(child, &status, WNOHANG)) == 0 && steady_clock::now() < deadline) {
            std::this_thread::sleep_for(milliseconds(1));
        }
        if (reaped == 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            result = 1;
        } else if (result == 0 && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
            result = 2;
        }
    }
    return result;
}
