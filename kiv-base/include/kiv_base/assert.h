#pragma once
// Internal faults: a broken invariant ends the process with status 101 after a
// one-line diagnostic naming the source location. Never used for bad input.

namespace kiv_base {

[[noreturn]] void internal_fault(const char* file, int line, const char* what);

// Makes an uncaught exception (std::bad_alloc included) end the process the same
// way, with status 101, instead of the runtime's abort.
void install_internal_fault_handler();

}  // namespace kiv_base

#define KIV_ASSERT(cond)                                                     \
    do {                                                                     \
        if (!(cond)) ::kiv_base::internal_fault(__FILE__, __LINE__, #cond); \
    } while (0)
