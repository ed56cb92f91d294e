#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kiv_noise {

inline constexpr std::size_t DHLEN = 32;
inline constexpr std::size_t HASHLEN = 64;  // BLAKE2b
inline constexpr std::size_t BLOCKLEN = 128;
inline constexpr std::size_t KEYLEN = 32;
inline constexpr std::size_t TAGLEN = 16;
// No Noise message, handshake or transport, may be longer than this.
inline constexpr std::size_t MAX_MESSAGE_LEN = 65535;
// Reserved by the framework: a cipher never uses it.
inline constexpr std::uint64_t RESERVED_NONCE = UINT64_MAX;

using PrivateKey = std::array<std::uint8_t, DHLEN>;
using PublicKey = std::array<std::uint8_t, DHLEN>;
using CipherKey = std::array<std::uint8_t, KEYLEN>;
using HashValue = std::array<std::uint8_t, HASHLEN>;

}  // namespace kiv_noise
