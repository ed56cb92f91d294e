/*
 * Lays the static key pair out as 64 bytes, public key first and private key second, and reads it
 * back only from exactly 64 bytes. The kdt payload is a heap copy of that layout, and the array it
 * was copied from is wiped.
 */
#include "kiv_msg_core/noise_keypair.h"

#include <algorithm>
#include <string>

namespace kiv_msg_core {

std::array<std::uint8_t, NoiseStaticKeypairRecord::kRecordLen> NoiseStaticKeypairRecord::pack() const {
    std::array<std::uint8_t, kRecordLen> out{};
    std::copy(public_key.begin(), public_key.end(), out.begin());
    std::copy(private_key.begin(), private_key.end(), out.begin() + kKeyLen);
    return out;
}

kiv_base::Result<NoiseStaticKeypairRecord, MsgError> NoiseStaticKeypairRecord::decode(ByteView bytes) {
    // Any other size fails, so a payload of 63 or 65 bytes is refused here rather than cut or
    // padded.
    if (bytes.size() != kRecordLen) {
        return kiv_base::err(MsgError::invalid_payload("noise keypair length invalid: expected " +
                                                       std::to_string(kRecordLen) + ", got " +
                                                       std::to_string(bytes.size())));
    }
    NoiseStaticKeypairRecord record;
    std::copy(bytes.begin(), bytes.begin() + kKeyLen, record.public_key.begin());
    std::copy(bytes.begin() + kKeyLen, bytes.end(), record.private_key.begin());
    return record;
}

Bytes NoiseStaticKeypairRecord::pack_kdt_payload() const {
    auto packed = pack();
    Bytes payload(packed.begin(), packed.end());
    kiv_base::wipe(packed);
    return payload;
}

}  // namespace kiv_msg_core
