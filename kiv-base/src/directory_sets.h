#pragma once
// Directories that this process has already done something to, kept apart so
// that the process's fork hook can hand a child fresh, unlocked sets.
// Internal to kiv-base.

#include <filesystem>

namespace kiv_base::detail {

enum class DirectorySet {
    // Swept of leftover temporary files: write_file_atomic sweeps each
    // directory before its first write there, and only then.
    Swept,
    // Flushed by create_durable_dir_all: every entry the directory held then
    // lasts, so only a new entry asks for another flush.
    Flushed,
};

// By the path's text: one directory spelt two ways is two members.
bool directory_set_contains(DirectorySet set, const std::filesystem::path& dir);
void directory_set_insert(DirectorySet set, const std::filesystem::path& dir);
void directory_set_erase(DirectorySet set, const std::filesystem::path& dir);

// Called by the fork hook only: the sets' lock is held across fork, so no
// other thread holds it when the process is copied; the child then starts
// from empty sets, since its own instance has done nothing yet.
void directory_sets_before_fork();
void directory_sets_after_fork_in_parent();
void directory_sets_after_fork_in_child();

}  // namespace kiv_base::detail
