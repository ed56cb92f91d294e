/*
 * Encodes unsigned varints: seven bits per byte, least significant first, with the high bit set on
 * every byte but the last. For example, 300 is written as 0xAC 0x02, and varint_len(300) is 2.
 */
#include "kiv_base/bytes.h"

namespace kiv_base {

Result<Varint, VarintError> read_varint(std::span<const std::uint8_t> bytes) {
    std::uint64_t value = 0;
    for (std::size_t pos = 0; pos + 1 < MAX_VARINT_LEN; ++pos) {
        if (pos >= bytes.size()) return err(VarintError::Truncated);
        const std::uint8_t b = bytes[pos];
        value |= std::uint64_t{b & 0x7fu} << (7 * pos);
        if ((b & 0x80) == 0) return Varint{value, pos + 1};
    }
    // Every byte before the last allowed one had its continuation bit set, so the input is too
    // short.
    if (bytes.size() < MAX_VARINT_LEN) return err(VarintError::Truncated);
    const std::uint8_t last = bytes[MAX_VARINT_LEN - 1];
    // A continuation bit on the last allowed byte would run past 64 bits.
    if ((last & 0x80) != 0) return err(VarintError::TooLong);
    // Only bit 63 is left to fill.
    value |= std::uint64_t{last & 1u} << 63;
    return Varint{value, MAX_VARINT_LEN};
}

void append_varint(std::vector<std::uint8_t>& out, std::uint64_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<std::uint8_t>(value | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(value));
}

std::size_t varint_len(std::uint64_t value) {
    std::size_t n = 1;
    while (value >= 0x80) {
        value >>= 7;
        ++n;
    }
    return n;
}

}  // namespace kiv_base
