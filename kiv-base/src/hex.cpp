/*
 * Turns bytes into lowercase hex text, two digits per byte with the high nibble first; empty input
 * gives an empty string.
 */
#include "kiv_base/hex.h"

namespace kiv_base {

std::string hex_lower(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 0xF];
    }
    return s;
}

}  // namespace kiv_base
