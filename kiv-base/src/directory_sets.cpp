#include "directory_sets.h"

#include <array>
#include <mutex>
#include <string>
#include <type_traits>
#include <unordered_set>

namespace kiv_base::detail {

namespace {

using Members = std::unordered_set<std::string>;

// A program that links the library may write from its own program-wide
// objects: from an initialiser that runs before any of the library's, or from
// a destructor that runs after the library's. So the state here is constant-
// initialised (ready before any initialiser runs) and never destroyed: a mutex
// that needs no destructor, and each set made on its first use, under the
// mutex, and kept for the rest of the process. A function-local static would
// also wait for first use, but its guard is a lock that a fork on another
// thread can leave taken in the child.
constinit std::mutex sets_mutex;
constinit std::array<Members*, 2> sets{};
static_assert(std::is_trivially_destructible_v<std::mutex> && std::is_trivially_destructible_v<decltype(sets)>);

// With sets_mutex held.
Members& members(DirectorySet set) {
    Members*& slot = sets[static_cast<std::size_t>(set)];
    if (slot == nullptr) slot = new Members();
    return *slot;
}

}  // namespace

bool directory_set_contains(DirectorySet set, const std::filesystem::path& dir) {
    std::lock_guard lock(sets_mutex);
    return members(set).contains(dir.native());
}

void directory_set_insert(DirectorySet set, const std::filesystem::path& dir) {
    std::lock_guard lock(sets_mutex);
    members(set).insert(dir.native());
}

void directory_set_erase(DirectorySet set, const std::filesystem::path& dir) {
    std::lock_guard lock(sets_mutex);
    members(set).erase(dir.native());
}

void directory_sets_before_fork() { sets_mutex.lock(); }

void directory_sets_after_fork_in_parent() { sets_mutex.unlock(); }

void directory_sets_after_fork_in_child() {
    for (Members* set : sets) {
        if (set != nullptr) set->clear();
    }
    sets_mutex.unlock();
}

}  // namespace kiv_base::detail
