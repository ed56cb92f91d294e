#include "kiv_base/random.h"

#include <atomic>

#include <sodium.h>

#include "kiv_base/assert.h"
#include "kiv_base/bytes.h"

namespace kiv_base {

namespace {

std::atomic<bool> crypto_ready{false};

// As the library is loaded, before any thread can fork: libsodium takes a
// lock in every sodium_init, and one that another thread held when the
// process forked would stay held in the child. Once this has run, no call
// here takes that lock again.
const bool crypto_ready_at_load = (init_crypto(), true);

}  // namespace

void init_crypto() {
    if (crypto_ready.load(std::memory_order_acquire)) return;
    // 0 on first success, 1 when already initialised.
    KIV_ASSERT(sodium_init() >= 0);
    crypto_ready.store(true, std::memory_order_release);
}

void random_bytes(std::span<std::uint8_t> out) {
    init_crypto();
    randombytes_buf(out.data(), out.size());
}

std::uint64_t random_u64() {
    std::uint8_t b[8];
    random_bytes(b);
    return load_big_endian<std::uint64_t>(b);
}

}  // namespace kiv_base
