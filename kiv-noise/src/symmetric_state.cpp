/*
 * Keeps the chaining key ck_ and the handshake hash h_ over BLAKE2b, and owns the CipherState for
 * handshake payloads and static keys. mix_key feeds DH outputs through hkdf2 into a new ck_ and a
 * fresh cipher key. mix_hash folds each sent or received token into h_, which then serves as
 * associated data, so both sides must call these in the same order. split derives the two
 * transport keys from the final ck_.
 */
#include "kiv_noise/symmetric_state.h"

#include <algorithm>
#include <cstring>

#include <sodium.h>

namespace kiv_noise {

namespace {

// HMAC over BLAKE2b with its 128-byte block, fed the concatenation a || b.
// libsodium's keyed BLAKE2b is a different construction and must not stand in.
HashValue hmac_concat(std::span<const std::uint8_t> key, std::span<const std::uint8_t> a,
                      std::span<const std::uint8_t> b) {
    std::uint8_t k0[BLOCKLEN] = {};
    // Keys over 128 bytes are hashed down to 64 bytes and zero-padded, shorter keys are only
    // zero-padded; a 200-byte key and its hash therefore give the same MAC.
    if (key.size() > BLOCKLEN) {
        HashValue hk = hash(key);
        std::memcpy(k0, hk.data(), hk.size());
        sodium_memzero(hk.data(), hk.size());
    } else if (!key.empty()) {
        std::memcpy(k0, key.data(), key.size());
    }
    std::uint8_t pad[BLOCKLEN];
    HashValue inner;
    HashValue out;
    crypto_generichash_blake2b_state st;

    for (std::size_t i = 0; i < BLOCKLEN; ++i) pad[i] = k0[i] ^ 0x36;
    crypto_generichash_blake2b_init(&st, nullptr, 0, HASHLEN);
    crypto_generichash_blake2b_update(&st, pad, BLOCKLEN);
    // a and b are fed in turn, so HMAC(k, a || b) needs no joined buffer; hkdf2 relies on this for
    // out1 || 0x02.
    crypto_generichash_blake2b_update(&st, a.data(), a.size());
    crypto_generichash_blake2b_update(&st, b.data(), b.size());
    crypto_generichash_blake2b_final(&st, inner.data(), HASHLEN);

    for (std::size_t i = 0; i < BLOCKLEN; ++i) pad[i] = k0[i] ^ 0x5c;
    crypto_generichash_blake2b_init(&st, nullptr, 0, HASHLEN);
    crypto_generichash_blake2b_update(&st, pad, BLOCKLEN);
    crypto_generichash_blake2b_update(&st, inner.data(), inner.size());
    crypto_generichash_blake2b_final(&st, out.data(), HASHLEN);

    sodium_memzero(k0, sizeof k0);
    sodium_memzero(pad, sizeof pad);
    sodium_memzero(inner.data(), inner.size());
    sodium_memzero(&st, sizeof st);
    return out;
}

// Keeps the first KEYLEN bytes of a 64-byte hash output as the cipher key.
void truncate_key(const HashValue& h, CipherKey& k) { std::copy_n(h.begin(), KEYLEN, k.begin()); }

}  // namespace

HashValue hash(std::span<const std::uint8_t> data) {
    HashValue out;
    crypto_generichash_blake2b(out.data(), out.size(), data.data(), data.size(), nullptr, 0);
    return out;
}

HashValue hmac(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
    return hmac_concat(key, data, {});
}

void hkdf2(const HashValue& chaining_key, std::span<const std::uint8_t> ikm, HashValue& out1, HashValue& out2) {
    HashValue temp_key = hmac(chaining_key, ikm);
    static constexpr std::uint8_t one[1] = {0x01};
    static constexpr std::uint8_t two[1] = {0x02};
    // out1 = HMAC(temp_key, 0x01) and out2 = HMAC(temp_key, out1 || 0x02).
    out1 = hmac_concat(temp_key, one, {});
    out2 = hmac_concat(temp_key, out1, two);
    sodium_memzero(temp_key.data(), temp_key.size());
}

SymmetricState::~SymmetricState() {
    sodium_memzero(ck_.data(), ck_.size());
    sodium_memzero(h_.data(), h_.size());
}

void SymmetricState::initialize(std::string_view protocol_name) {
    // PROTOCOL_NAME is 33 bytes, so it is zero-padded into the 64-byte h_ rather than hashed; only
    // longer names are hashed.
    if (protocol_name.size() <= HASHLEN) {
        h_.fill(0);
        std::memcpy(h_.data(), protocol_name.data(), protocol_name.size());
    } else {
        h_ = hash({reinterpret_cast<const std::uint8_t*>(protocol_name.data()), protocol_name.size()});
    }
    // ck_ starts equal to h_, and the cipher is reset to having no key.
    ck_ = h_;
    cipher_ = CipherState();
}

void SymmetricState::mix_key(std::span<const std::uint8_t> ikm) {
    HashValue new_ck;
    HashValue temp_k;
    hkdf2(ck_, ikm, new_ck, temp_k);
    ck_ = new_ck;
    CipherKey k;
    truncate_key(temp_k, k);
    cipher_.initialize_key(k);
    sodium_memzero(new_ck.data(), new_ck.size());
    sodium_memzero(temp_k.data(), temp_k.size());
    sodium_memzero(k.data(), k.size());
}

void SymmetricState::mix_hash(std::span<const std::uint8_t> data) {
    crypto_generichash_blake2b_state st;
    crypto_generichash_blake2b_init(&st, nullptr, 0, HASHLEN);
    crypto_generichash_blake2b_update(&st, h_.data(), h_.size());
    crypto_generichash_blake2b_update(&st, data.data(), data.size());
    crypto_generichash_blake2b_final(&st, h_.data(), HASHLEN);
}

Result<std::size_t> SymmetricState::encrypt_and_hash(std::span<const std::uint8_t> plaintext,
                                                     std::span<std::uint8_t> out) {
    // h_ as it stands before this token is the associated data, so each encryption is bound to the
    // whole transcript so far.
    auto r = cipher_.encrypt_with_ad(h_, plaintext, out);
    // h_ absorbs what goes on the wire: the ciphertext with its tag, or the plain bytes before any
    // key exists.
    if (r) mix_hash(out.first(*r));
    return r;
}

Result<std::size_t> SymmetricState::decrypt_and_hash(std::span<const std::uint8_t> ciphertext,
                                                     std::span<std::uint8_t> out) {
    auto r = cipher_.decrypt_with_ad(h_, ciphertext, out);
    // The reader hashes the received bytes, the same ones the writer hashed, so both h_ stay
    // equal; a failed decryption leaves h_ unchanged.
    if (r) mix_hash(ciphertext);
    return r;
}

void SymmetricState::split(CipherKey& k1, CipherKey& k2) const {
    HashValue t1;
    HashValue t2;
    // Uses empty input key material; the two outputs become the initiator-to-responder key and the
    // responder-to-initiator key.
    hkdf2(ck_, {}, t1, t2);
    truncate_key(t1, k1);
    truncate_key(t2, k2);
    sodium_memzero(t1.data(), t1.size());
    sodium_memzero(t2.data(), t2.size());
}

}  // namespace kiv_noise
