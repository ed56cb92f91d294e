#include "directory_sets.h"

#include <array>
#include <mutex>
#include <string>
#include <unordered_set>

namespace kiv_base::detail {

namespace {

std::mutex sets_mutex;
std::array<std::unordered_set<std::string>, 2> sets;

std::unordered_set<std::string>& members(DirectorySet set) { return sets[static_cast<std::size_t>(set)]; }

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
    for (auto& set : sets) set.clear();
    sets_mutex.unlock();
}

}  // namespace kiv_base::detail
