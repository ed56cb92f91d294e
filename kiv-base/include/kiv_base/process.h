#pragma once
// Facts about processes that the file layer needs: our own id without a
// system call per use, what tells this process apart from an earlier one
// that had the same id, and whether another id still names a live process.

#include <cstdint>

#include <sys/types.h>

namespace kiv_base {

// This process's id. Asked of the kernel once; a child made by fork asks
// again, since its id differs from the parent's.
pid_t current_pid();

// A random number, never 0, drawn once per process and drawn again in a
// child made by fork. Process ids are reused (a container's first process is
// always 1), so the id alone cannot tell this process from a killed one.
std::uint64_t current_process_instance();

// Whether a process with this id exists, whoever owns it. An id the kernel
// cannot judge (not positive) counts as existing, so nothing is done on it.
bool process_exists(pid_t pid);

}  // namespace kiv_base
