#pragma once
// The two clocks: monotonic for time-outs, deadlines and ages; the wall clock
// for Unix-millisecond times.

#include <chrono>
#include <cstdint>
#include <optional>

namespace kiv_base {

using MonoClock = std::chrono::steady_clock;
using MonoTime = MonoClock::time_point;

inline MonoTime mono_now() { return MonoClock::now(); }

// Milliseconds since the Unix epoch, or nothing when the wall clock stands
// before the epoch.
std::optional<std::uint64_t> wall_clock_unix_ms();

}  // namespace kiv_base
