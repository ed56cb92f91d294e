#pragma once
// Byte-level building blocks of the wire and record formats: unsigned LEB128
// varints, big-endian integers, and bytes seen as text. Each format keeps its
// own failure texts; the varint reader only says which way it failed.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "kiv_base/result.h"

namespace kiv_base {

// An unsigned 64-bit value in groups of 7 bits, least significant first, bit 7
// set on every byte but the last; at most this many bytes.
inline constexpr std::size_t MAX_VARINT_LEN = 10;

struct Varint {
    std::uint64_t value = 0;
    // Bytes the encoding took, 1 to MAX_VARINT_LEN.
    std::size_t len = 0;

    bool operator==(const Varint&) const = default;
};

enum class VarintError : std::uint8_t {
    // The input ends while bit 7 says more is to come (or is empty).
    Truncated,
    // The tenth byte still has bit 7 set.
    TooLong,
};

// Reads one varint from the start of bytes; what follows is not looked at.
// Over-long encodings are accepted (80 00 is 0 in two bytes). Of a tenth byte
// only bit 0 counts, as bit 63; its bits 1 to 6 are dropped.
Result<Varint, VarintError> read_varint(std::span<const std::uint8_t> bytes);

// Appends the shortest encoding of value (0 is the single byte 00).
void append_varint(std::vector<std::uint8_t>& out, std::uint64_t value);

// The length append_varint gives value.
std::size_t varint_len(std::uint64_t value);

// The sizeof(U) bytes at p, most significant first.
template <std::unsigned_integral U>
constexpr U load_big_endian(const std::uint8_t* p) {
    U value = 0;
    for (std::size_t i = 0; i < sizeof(U); ++i) value = static_cast<U>((value << 8) | p[i]);
    return value;
}

// Writes value to the sizeof(U) bytes at p, most significant first.
template <std::unsigned_integral U>
constexpr void store_big_endian(std::uint8_t* p, U value) {
    for (std::size_t i = 0; i < sizeof(U); ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * (sizeof(U) - 1 - i)));
}

template <std::unsigned_integral U>
void append_big_endian(std::vector<std::uint8_t>& out, U value) {
    for (std::size_t i = 0; i < sizeof(U); ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * (sizeof(U) - 1 - i))));
}

// The bytes as they are, read as characters; nothing is checked or decoded.
inline std::string_view as_text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace kiv_base
