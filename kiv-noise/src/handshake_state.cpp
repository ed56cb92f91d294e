/*
 * Runs the three XX messages on a SymmetricState, then derives the two transport keys. Builder
 * fixes the static key, the optional test ephemeral and the prologue, and seeds the hash. Each
 * write_message or read_message checks whose turn it is, does the step on a copy and keeps the
 * copy only on success; step_ counts from 0 to 3. After step 3, into_stateless_transport_mode
 * splits the chaining key into a send key and a receive key, which StatelessTransportState uses
 * with nonces the caller supplies.
 */
#include "kiv_noise/handshake_state.h"

#include <algorithm>

#include <sodium.h>

#include "kiv_base/random.h"

namespace kiv_noise {

namespace {

using kiv_base::err;

// Bytes each message of XX carries before its payload, and whether its
// payload is encrypted (it is once the first DH has keyed the cipher).
constexpr std::size_t kTokenBytes[3] = {DHLEN, DHLEN + DHLEN + TAGLEN, DHLEN + TAGLEN};
// With DHLEN 32 and TAGLEN 16 the tokens take 32, 80 and 48 bytes, so empty payloads give messages
// of 32, 96 and 64 bytes; the payload of message 1 goes out before any DH, so it carries no tag.
constexpr bool kPayloadKeyed[3] = {false, true, true};

std::size_t payload_overhead(int step) { return kPayloadKeyed[step] ? TAGLEN : 0; }

}  // namespace

// ---- stateless transport ----------------------------------------------------

StatelessTransportState::~StatelessTransportState() {
    sodium_memzero(send_.data(), send_.size());
    sodium_memzero(recv_.data(), recv_.size());
}

Result<std::size_t> StatelessTransportState::write_message(std::uint64_t nonce,
                                                           std::span<const std::uint8_t> plaintext,
                                                           std::span<std::uint8_t> out) const {
    // No counter is kept here: the caller chooses each nonce, and the same nonce opens the same
    // ciphertext any number of times.
    return aead_encrypt(send_, nonce, {}, plaintext, out);
}

Result<std::size_t> StatelessTransportState::read_message(std::uint64_t nonce,
                                                          std::span<const std::uint8_t> ciphertext,
                                                          std::span<std::uint8_t> out) const {
    return aead_decrypt(recv_, nonce, {}, ciphertext, out);
}

// ---- handshake ----------------------------------------------------------------

HandshakeState::~HandshakeState() {
    // Only the optional fixed key is wiped here; s_, e_ and symmetric_ wipe their secrets in their
    // own destructors.
    if (fixed_e_) sodium_memzero(fixed_e_->data(), fixed_e_->size());
}

Result<std::size_t> HandshakeState::write_message(std::span<const std::uint8_t> payload,
                                                  std::span<std::uint8_t> out) {
    // Finished is checked before turn. At step_ 3 the initiator's my_turn_to_write is false, so
    // checking turn first would report NotTurnToWrite instead of HandshakeAlreadyFinished.
    if (is_handshake_finished()) return err(Error::state(StateProblem::HandshakeAlreadyFinished));
    if (!my_turn_to_write()) return err(Error::state(StateProblem::NotTurnToWrite));
    // Work on a copy so that a failure leaves this state untouched.
    HandshakeState next = *this;
    auto r = next.write_step(payload, out);
    // The defaulted assignment brings over hash, chaining key, cipher and step together; on
    // failure next is dropped, and its destructors wipe what it derived.
    if (r) *this = next;
    return r;
}

Result<std::size_t> HandshakeState::read_message(std::span<const std::uint8_t> message,
                                                 std::span<std::uint8_t> payload_out) {
    if (is_handshake_finished()) return err(Error::state(StateProblem::HandshakeAlreadyFinished));
    if (my_turn_to_write()) return err(Error::state(StateProblem::NotTurnToRead));
    HandshakeState next = *this;
    auto r = next.read_step(message, payload_out);
    if (r) *this = next;
    return r;
}

Result<void> HandshakeState::mix_dh(const PrivateKey& priv, const PublicKey& pub) {
    std::array<std::uint8_t, DHLEN> shared;
    auto r = dh(priv, pub, shared);
    // A refused key mixes nothing in, and dh has already wiped shared.
    if (r) symmetric_.mix_key(shared);
    sodium_memzero(shared.data(), shared.size());
    return r;
}

Result<std::size_t> HandshakeState::write_step(std::span<const std::uint8_t> payload, std::span<std::uint8_t> out) {
    // Example: step 1 with a 5-byte payload needs 80 + 5 + 16 = 101 bytes; checking the whole
    // length first means nothing is written into a buffer that cannot hold the payload.
    const std::size_t total = kTokenBytes[step_] + payload.size() + payload_overhead(step_);
    if (total > MAX_MESSAGE_LEN || total > out.size()) return err(Error::input());

    std::size_t pos = 0;
    auto write_e = [&] {
        PrivateKey priv;
        if (fixed_e_)
            priv = *fixed_e_;
        else
            kiv_base::random_bytes(priv);
        e_ = Keypair::from_private(priv);
        sodium_memzero(priv.data(), priv.size());
        // e is the first token of each message that carries it, so it always goes at the start of
        // out.
        std::copy(e_.public_key.begin(), e_.public_key.end(), out.begin());
        pos += DHLEN;
        symmetric_.mix_hash(e_.public_key);
    };
    auto write_s = [&]() -> Result<void> {
        auto r = symmetric_.encrypt_and_hash(s_.public_key, out.subspan(pos));
        if (!r) return err(std::move(r).error());
        pos += *r;
        return {};
    };

    switch (step_) {
        case 0:  // -> e
            write_e();
            break;
        case 1:  // <- e, ee, s, es
            write_e();
            // The order of mix_hash and mix_key calls here must match read_step exactly; otherwise
            // the two sides' h and ck diverge and the next tag fails to verify.
            KIV_TRY(mix_dh(e_.private_key, re_));
            KIV_TRY(write_s());
            KIV_TRY(mix_dh(s_.private_key, re_));
            break;
        case 2:  // -> s, se
            KIV_TRY(write_s());
            KIV_TRY(mix_dh(s_.private_key, re_));
            break;
        default:
            KIV_ASSERT(false);
    }
    auto r = symmetric_.encrypt_and_hash(payload, out.subspan(pos));
    if (!r) return r;
    pos += *r;
    KIV_ASSERT(pos == total);
    ++step_;
    return pos;
}

Result<std::size_t> HandshakeState::read_step(std::span<const std::uint8_t> message,
                                              std::span<std::uint8_t> payload_out) {
    if (message.size() > MAX_MESSAGE_LEN) return err(Error::input());

    // Each token checks its own length when its turn comes, so a short
    // message fails where it runs out, after the tokens before it (a refused
    // key among them) have had their say; what is left is the payload, which
    // the cipher judges.
    std::size_t pos = 0;
    auto read_e = [&]() -> Result<void> {
        if (message.size() - pos < DHLEN) return err(Error::input());
        std::copy_n(message.begin() + pos, DHLEN, re_.begin());
        // Refused as it arrives, not at the first key exchange with it: for
        // message 1 that exchange happens only when the reply is written,
        // and a read that took the key would have moved the handshake on.
        if (is_small_order(re_)) return err(Error::diffie_hellman());
        pos += DHLEN;
        symmetric_.mix_hash(re_);
        return {};
    };
    auto read_s = [&]() -> Result<void> {
        if (message.size() - pos < DHLEN + TAGLEN) return err(Error::input());
        // Reads 48 bytes of ciphertext into the 32-byte rs_; a wrong tag fails here with a decrypt
        // error before any DH uses rs_.
        auto r = symmetric_.decrypt_and_hash(message.subspan(pos, DHLEN + TAGLEN), rs_);
        if (!r) return err(std::move(r).error());
        pos += DHLEN + TAGLEN;
        return {};
    };

    switch (step_) {
        case 0:  // -> e
            KIV_TRY(read_e());
            break;
        case 1:  // <- e, ee, s, es
            KIV_TRY(read_e());
            KIV_TRY(mix_dh(e_.private_key, re_));
            KIV_TRY(read_s());
            // es from the initiator's side: its ephemeral key with the responder's static key; at
            // 570, se is the responder's ephemeral key with the initiator's static key.
            KIV_TRY(mix_dh(e_.private_key, rs_));
            break;
        case 2:  // -> s, se
            KIV_TRY(read_s());
            KIV_TRY(mix_dh(e_.private_key, rs_));
            break;
        default:
            KIV_ASSERT(false);
    }
    // Whatever follows the tokens is the payload, possibly empty; for message 1 it is copied
    // unencrypted into payload_out.
    auto r = symmetric_.decrypt_and_hash(message.subspan(pos), payload_out);
    if (!r) return r;
    ++step_;
    return *r;
}

Result<StatelessTransportState> HandshakeState::into_stateless_transport_mode() const {
    if (!is_handshake_finished()) return err(Error::state(StateProblem::HandshakeNotFinished));
    CipherKey k1;
    CipherKey k2;
    symmetric_.split(k1, k2);
    // k1 carries initiator-to-responder traffic, so the initiator sends with k1 and receives with
    // k2, and the responder uses them the other way round.
    StatelessTransportState t = initiator_ ? StatelessTransportState(true, k1, k2) : StatelessTransportState(false, k2, k1);
    sodium_memzero(k1.data(), k1.size());
    sodium_memzero(k2.data(), k2.size());
    return t;
}

// ---- builder --------------------------------------------------------------------

Builder::Builder(const NoiseParams& params, const Keypair& local_static) : params_(params), s_(local_static) {
    kiv_base::init_crypto();
}

Builder::~Builder() {
    if (fixed_e_) sodium_memzero(fixed_e_->data(), fixed_e_->size());
}

Builder& Builder::prologue(std::span<const std::uint8_t> prologue) {
    // A later call replaces an earlier prologue instead of appending to it.
    prologue_.assign(prologue.begin(), prologue.end());
    return *this;
}

Builder& Builder::fixed_ephemeral_key_for_testing(const PrivateKey& e) {
    fixed_e_ = e;
    return *this;
}

HandshakeState Builder::build(bool initiator) const {
    HandshakeState hs;
    hs.initiator_ = initiator;
    hs.s_ = s_;
    hs.fixed_e_ = fixed_e_;
    hs.symmetric_.initialize(params_.name());
    // The prologue is mixed in even when empty, and both sides must pass the same bytes; otherwise
    // their hashes differ and the first keyed decryption fails.
    hs.symmetric_.mix_hash(prologue_);
    return hs;
}

}  // namespace kiv_noise
