#pragma once
// SymmetricState: the chaining key and handshake hash over BLAKE2b, with HKDF
// built on HMAC-BLAKE2b (BLOCKLEN 128).

#include <cstddef>
#include <span>
#include <string_view>

#include "kiv_noise/cipher_state.h"
#include "kiv_noise/constants.h"

namespace kiv_noise {

HashValue hash(std::span<const std::uint8_t> data);
HashValue hmac(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data);
// The two outputs of HKDF(chaining_key, ikm) of the framework.
void hkdf2(const HashValue& chaining_key, std::span<const std::uint8_t> ikm, HashValue& out1, HashValue& out2);

class SymmetricState {
public:
    SymmetricState() = default;
    SymmetricState(const SymmetricState&) = default;
    SymmetricState& operator=(const SymmetricState&) = default;
    ~SymmetricState();

    void initialize(std::string_view protocol_name);
    void mix_key(std::span<const std::uint8_t> ikm);
    void mix_hash(std::span<const std::uint8_t> data);
    Result<std::size_t> encrypt_and_hash(std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> out);
    Result<std::size_t> decrypt_and_hash(std::span<const std::uint8_t> ciphertext, std::span<std::uint8_t> out);
    // The keys of the two directions: initiator to responder, then back.
    void split(CipherKey& k1, CipherKey& k2) const;

    bool has_key() const { return cipher_.has_key(); }
    const HashValue& handshake_hash() const { return h_; }

private:
    HashValue ck_{};
    HashValue h_{};
    CipherState cipher_;
};

}  // namespace kiv_noise
