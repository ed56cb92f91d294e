#pragma once
// The directories that write_file_atomic has swept in this process, kept
// apart so that the process's fork hook can hand a child a fresh, unlocked
// set. Internal to kiv-base.

#include <filesystem>

namespace kiv_base::detail {

bool already_swept(const std::filesystem::path& dir);
void mark_swept(const std::filesystem::path& dir);

// Called by the fork hook only: the set's lock is held across fork, so no
// other thread holds it when the process is copied; the child then starts
// from an empty set, since its own instance has swept nothing.
void swept_directories_before_fork();
void swept_directories_after_fork_in_parent();
void swept_directories_after_fork_in_child();

}  // namespace kiv_base::detail
