#include "kiv_base/random.h"

#include <sodium.h>

#include "kiv_base/assert.h"
#include "kiv_base/bytes.h"

namespace kiv_base {

void init_crypto() {
    // 0 on first success, 1 when already initialised.
    KIV_ASSERT(sodium_init() >= 0);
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
