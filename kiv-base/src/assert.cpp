/*
 * Reports an internal fault or an uncaught exception on stderr and ends the process at once with
 * status 101. Stdout is flushed first so earlier output comes before the fault text, and _Exit
 * skips destructors and atexit handlers. The terminate route is active only once
 * install_internal_fault_handler has run.
 */
#include "kiv_base/assert.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace kiv_base {

void internal_fault(const char* file, int line, const char* what) {
    std::fflush(stdout);
    std::fprintf(stderr, "internal fault at %s:%d: %s\n", file, line, what);
    std::fflush(stderr);
    std::_Exit(101);
}

namespace {

[[noreturn]] void on_terminate() {
    const char* what = "uncaught exception";
    // An exception derived from std::exception prints its what(); one of any other type falls
    // through to the generic text.
    if (auto ep = std::current_exception()) {
        try {
            std::rethrow_exception(ep);
        } catch (const std::exception& e) {
            std::fflush(stdout);
            std::fprintf(stderr, "internal fault: uncaught exception: %s\n", e.what());
            std::fflush(stderr);
            std::_Exit(101);
        } catch (...) {
        }
    } else {
        what = "terminate called";
    }
    std::fflush(stdout);
    std::fprintf(stderr, "internal fault: %s\n", what);
    std::fflush(stderr);
    std::_Exit(101);
}

}  // namespace

void install_internal_fault_handler() { std::set_terminate(on_terminate); }

}  // namespace kiv_base
