#pragma once
// CipherState: ChaCha20-Poly1305 (IETF) under a key and a 64-bit nonce that
// becomes 32 zero bits followed by the nonce in little-endian order.

#include <cstddef>
#include <cstdint>
#include <span>

#include "kiv_noise/constants.h"
#include "kiv_noise/error.h"

namespace kiv_noise {

// AEAD with an explicit nonce. Encrypting: out must hold plaintext + TAGLEN
// bytes, else "input error"; the reserved nonce fails with "state error:
// Exhausted". Decrypting: a ciphertext shorter than the tag, one whose
// plaintext does not fit out, or one whose tag does not verify fails with
// "decrypt error" (checked before the reserved nonce).
Result<std::size_t> aead_encrypt(const CipherKey& k, std::uint64_t nonce, std::span<const std::uint8_t> ad,
                                 std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> out);
Result<std::size_t> aead_decrypt(const CipherKey& k, std::uint64_t nonce, std::span<const std::uint8_t> ad,
                                 std::span<const std::uint8_t> ciphertext, std::span<std::uint8_t> out);

class CipherState {
public:
    CipherState() = default;
    CipherState(const CipherState&) = default;
    CipherState& operator=(const CipherState&) = default;
    ~CipherState();

    void initialize_key(const CipherKey& k);
    bool has_key() const { return has_key_; }
    const CipherKey& key() const { return k_; }
    void set_nonce(std::uint64_t n) { n_ = n; }

    // Without a key the plaintext passes through unchanged. The nonce advances
    // only on success.
    Result<std::size_t> encrypt_with_ad(std::span<const std::uint8_t> ad, std::span<const std::uint8_t> plaintext,
                                        std::span<std::uint8_t> out);
    Result<std::size_t> decrypt_with_ad(std::span<const std::uint8_t> ad, std::span<const std::uint8_t> ciphertext,
                                        std::span<std::uint8_t> out);

private:
    CipherKey k_{};
    bool has_key_ = false;
    std::uint64_t n_ = 0;
};

}  // namespace kiv_noise
