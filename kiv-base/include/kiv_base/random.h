#pragma once
// The operating system's cryptographic generator (through libsodium).

#include <cstddef>
#include <cstdint>
#include <span>

namespace kiv_base {

// Call once at process start (idempotent, safe to call again); ends the
// process as an internal fault when the generator cannot be initialised.
void init_crypto();

void random_bytes(std::span<std::uint8_t> out);
std::uint64_t random_u64();

}  // namespace kiv_base
