#pragma once
// The node's static Noise key pair ("Noise_XX_25519_ChaChaPoly_BLAKE2b") as a
// 64-byte record: public key, then private key, both in clear. It travels in a
// numbered kdt with id 4.

#include <array>
#include <cstddef>
#include <cstdint>

#include "kiv_base/result.h"
#include "kiv_base/secret.h"
#include "kiv_msg_core/bytes.h"
#include "kiv_msg_core/error.h"
#include "kiv_msg_core/numbered_kdt.h"

namespace kiv_msg_core {

struct NoiseStaticKeypairRecord {
    static constexpr std::uint32_t kKdtId = 4;
    static constexpr std::size_t kKeyLen = 32;
    static constexpr std::size_t kRecordLen = 2 * kKeyLen;

    std::array<std::uint8_t, kKeyLen> public_key{};
    std::array<std::uint8_t, kKeyLen> private_key{};

    // Every copy wipes its private key when it goes away.
    NoiseStaticKeypairRecord() = default;
    NoiseStaticKeypairRecord(const NoiseStaticKeypairRecord&) = default;
    NoiseStaticKeypairRecord& operator=(const NoiseStaticKeypairRecord&) = default;
    ~NoiseStaticKeypairRecord() { kiv_base::wipe(private_key); }

    // The caller wipes what it gets: the private key is in it.
    std::array<std::uint8_t, kRecordLen> pack() const;
    std::array<std::uint8_t, kRecordLen> encode() const { return pack(); }

    // Exactly 64 bytes, else "noise keypair length invalid: expected 64, got {length}".
    static kiv_base::Result<NoiseStaticKeypairRecord, MsgError> decode(ByteView bytes);
    static kiv_base::Result<NoiseStaticKeypairRecord, MsgError> unpack(ByteView bytes) { return decode(bytes); }

    // Holds the private key too; pack_typed_numbered_kdt wipes it after use.
    Bytes pack_kdt_payload() const;
    static kiv_base::Result<NoiseStaticKeypairRecord, MsgError> unpack_kdt_payload(ByteView bytes) {
        return decode(bytes);
    }

    bool operator==(const NoiseStaticKeypairRecord&) const = default;
};

static_assert(NumberedKdt<NoiseStaticKeypairRecord>);

}  // namespace kiv_msg_core
