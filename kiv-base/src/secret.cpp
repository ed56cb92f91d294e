/*
 * Zeroes a buffer with sodium_memzero; a zero size skips the call.
 */
#include "kiv_base/secret.h"

#include <sodium.h>

namespace kiv_base {

void wipe(void* data, std::size_t size) {
    if (size != 0) sodium_memzero(data, size);
}

}  // namespace kiv_base
