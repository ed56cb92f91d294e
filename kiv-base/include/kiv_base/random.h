#pragma once
// The operating system's cryptographic generator (through libsodium).

#include <cstddef>
#include <cstdint>
#include <span>

namespace kiv_base {

// Done as the library is loaded; idempotent, safe to call again, and after
// that first time it takes no lock, so a fork at any moment leaves the child
// a generator it can use. Ends the process as an internal fault when the
// generator cannot be initialised.
void init_crypto();

void random_bytes(std::span<std::uint8_t> out);
std::uint64_t random_u64();

}  // namespace kiv_base
