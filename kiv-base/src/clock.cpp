/*
 * Reads the wall clock as milliseconds since the Unix epoch.
 */
#include "kiv_base/clock.h"

namespace kiv_base {

std::optional<std::uint64_t> wall_clock_unix_ms() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    // A clock before 1970 gives nothing, not a wrapped huge count.
    if (since.count() < 0) return std::nullopt;
    return static_cast<std::uint64_t>(ms);
}

}  // namespace kiv_base
