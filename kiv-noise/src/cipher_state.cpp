/*
 * Wraps libsodium's IETF ChaCha20-Poly1305 for Noise. aead_encrypt and aead_decrypt check lengths
 * and the reserved nonce, then seal or open under an explicit 64-bit nonce. The stateless
 * transport calls them directly. CipherState, driven by SymmetricState, copies bytes through
 * unchanged until a key is set; after that it uses its own counter as the nonce and advances it
 * only when a call succeeds.
 */
#include "kiv_noise/cipher_state.h"

#include <algorithm>

#include <sodium.h>

namespace kiv_noise {

namespace {

using kiv_base::err;

// 32 zero bits, then the counter in little-endian order.
void make_nonce(std::uint64_t n, unsigned char out[crypto_aead_chacha20poly1305_IETF_NPUBBYTES]) {
    static_assert(crypto_aead_chacha20poly1305_IETF_NPUBBYTES == 12);
    // Example: n = 5 gives 00 00 00 00 05 00 00 00 00 00 00 00.
    out[0] = out[1] = out[2] = out[3] = 0;
    for (int i = 0; i < 8; ++i) out[4 + i] = static_cast<unsigned char>(n >> (8 * i));
}

}  // namespace

Result<std::size_t> aead_encrypt(const CipherKey& k, std::uint64_t nonce, std::span<const std::uint8_t> ad,
                                 std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> out) {
    // Checked first, so an oversized plaintext is an input error even under the reserved nonce;
    // the bound leaves room for the tag within MAX_MESSAGE_LEN.
    if (plaintext.size() > MAX_MESSAGE_LEN - TAGLEN) return err(Error::input());
    if (nonce == RESERVED_NONCE) return err(Error::state(StateProblem::Exhausted));
    // out needs plaintext plus TAGLEN bytes; an empty plaintext gives 16 bytes, which is also the
    // length returned.
    if (out.size() < plaintext.size() + TAGLEN) return err(Error::input());
    unsigned char npub[crypto_aead_chacha20poly1305_IETF_NPUBBYTES];
    make_nonce(nonce, npub);
    unsigned long long clen = 0;
    crypto_aead_chacha20poly1305_ietf_encrypt(out.data(), &clen, plaintext.data(), plaintext.size(), ad.data(),
                                              ad.size(), nullptr, npub, k.data());
    return static_cast<std::size_t>(clen);
}

Result<std::size_t> aead_decrypt(const CipherKey& k, std::uint64_t nonce, std::span<const std::uint8_t> ad,
                                 std::span<const std::uint8_t> ciphertext, std::span<std::uint8_t> out) {
    if (ciphertext.size() > MAX_MESSAGE_LEN) return err(Error::input());
    // A ciphertext that cannot hold its tag, or whose plaintext has no room,
    // is a decryption failure, whatever the nonce: peers see the same text
    // for every message that cannot be opened.
    if (ciphertext.size() < TAGLEN || out.size() < ciphertext.size() - TAGLEN) return err(Error::decrypt());
    if (nonce == RESERVED_NONCE) return err(Error::state(StateProblem::Exhausted));
    unsigned char npub[crypto_aead_chacha20poly1305_IETF_NPUBBYTES];
    make_nonce(nonce, npub);
    unsigned long long mlen = 0;
    // libsodium verifies the tag before it writes any plaintext.
    if (crypto_aead_chacha20poly1305_ietf_decrypt(out.data(), &mlen, nullptr, ciphertext.data(), ciphertext.size(),
                                                  ad.data(), ad.size(), npub, k.data()) != 0)
        return err(Error::decrypt());
    return static_cast<std::size_t>(mlen);
}

CipherState::~CipherState() { sodium_memzero(k_.data(), k_.size()); }

void CipherState::initialize_key(const CipherKey& k) {
    k_ = k;
    has_key_ = true;
    // Every new key restarts the counter at zero.
    n_ = 0;
}

Result<std::size_t> CipherState::encrypt_with_ad(std::span<const std::uint8_t> ad,
                                                 std::span<const std::uint8_t> plaintext,
                                                 std::span<std::uint8_t> out) {
    // With no key yet, the bytes are copied as they are. Here a short out is an input error, while
    // decrypt_with_ad reports the same case as a decrypt error, matching aead_decrypt.
    if (!has_key_) {
        if (out.size() < plaintext.size()) return err(Error::input());
        std::copy(plaintext.begin(), plaintext.end(), out.begin());
        return plaintext.size();
    }
    auto r = aead_encrypt(k_, n_, ad, plaintext, out);
    if (r) ++n_;
    return r;
}

Result<std::size_t> CipherState::decrypt_with_ad(std::span<const std::uint8_t> ad,
                                                 std::span<const std::uint8_t> ciphertext,
                                                 std::span<std::uint8_t> out) {
    if (!has_key_) {
        if (out.size() < ciphertext.size()) return err(Error::decrypt());
        std::copy(ciphertext.begin(), ciphertext.end(), out.begin());
        return ciphertext.size();
    }
    auto r = aead_decrypt(k_, n_, ad, ciphertext, out);
    // Only an opened message moves the counter, so a forged or damaged message does not push the
    // reader's nonce past the writer's.
    if (r) ++n_;
    return r;
}

}  // namespace kiv_noise
