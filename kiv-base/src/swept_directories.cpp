#include "swept_directories.h"

#include <mutex>
#include <string>
#include <unordered_set>

#include "process_fork.h"

namespace kiv_base::detail {

namespace {

// By path text: each directory is swept before the first write there, and
// only then.
std::mutex swept_mutex;
std::unordered_set<std::string> swept_dirs;

}  // namespace

bool already_swept(const std::filesystem::path& dir) {
    // Before the lock is first taken: a fork while it is held must find the hook.
    install_fork_hook();
    std::lock_guard lock(swept_mutex);
    return swept_dirs.contains(dir.native());
}

void mark_swept(const std::filesystem::path& dir) {
    install_fork_hook();
    std::lock_guard lock(swept_mutex);
    swept_dirs.insert(dir.native());
}

void swept_directories_before_fork() { swept_mutex.lock(); }

void swept_directories_after_fork_in_parent() { swept_mutex.unlock(); }

void swept_directories_after_fork_in_child() {
    swept_dirs.clear();
    swept_mutex.unlock();
}

}  // namespace kiv_base::detail
