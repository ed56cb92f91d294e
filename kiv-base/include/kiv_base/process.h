#pragma once
// Facts about processes that the file layer needs: our own id without a
// system call per use, and whether another id still names a live process.

#include <sys/types.h>

namespace kiv_base {

// This process's id. Asked of the kernel once; a child made by fork asks
// again, since its id differs from the parent's.
pid_t current_pid();

// Whether a process with this id exists, whoever owns it. An id the kernel
// cannot judge (not positive) counts as existing, so nothing is done on it.
bool process_exists(pid_t pid);

}  // namespace kiv_base
