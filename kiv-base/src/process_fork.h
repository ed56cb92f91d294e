#pragma once
// The process's one fork hook. Internal to kiv-base.

namespace kiv_base::detail {

// Registers, once per process, what a fork must do: take the locks that a
// child could otherwise inherit held, release them on both sides after, and
// in the child forget the parent's id and instance and its directory sets.
// Called before any of that state is first used.
void install_fork_hook();

}  // namespace kiv_base::detail
