#pragma once
// The XX handshake:
//   -> e
//   <- e, ee, s, es
//   -> s, se
// then the switch to a stateless transport whose every message carries its
// nonce explicitly.

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "kiv_noise/constants.h"
#include "kiv_noise/error.h"
#include "kiv_noise/keypair.h"
#include "kiv_noise/params.h"
#include "kiv_noise/symmetric_state.h"

namespace kiv_noise {

class StatelessTransportState {
public:
    StatelessTransportState(const StatelessTransportState&) = default;
    StatelessTransportState& operator=(const StatelessTransportState&) = default;
    ~StatelessTransportState();

    bool is_initiator() const { return initiator_; }

    // Encrypts for the peer under nonce with empty associated data; out must
    // hold plaintext + TAGLEN bytes. Messages over MAX_MESSAGE_LEN fail with
    // "input error", the reserved nonce with "state error: Exhausted".
    Result<std::size_t> write_message(std::uint64_t nonce, std::span<const std::uint8_t> plaintext,
                                      std::span<std::uint8_t> out) const;
    // Decrypts what the peer wrote under nonce; "decrypt error" when the tag
    // does not verify, the ciphertext is shorter than the tag or its
    // plaintext does not fit out.
    Result<std::size_t> read_message(std::uint64_t nonce, std::span<const std::uint8_t> ciphertext,
                                      std::span<std::uint8_t> out) const;

private:
    friend class HandshakeState;
    StatelessTransportState(bool initiator, const CipherKey& send, const CipherKey& recv)
        : initiator_(initiator), send_(send), recv_(recv) {}
    bool initiator_;
    CipherKey send_;
    CipherKey recv_;
};

class HandshakeState {
public:
    HandshakeState(const HandshakeState&) = default;
    HandshakeState& operator=(const HandshakeState&) = default;
    ~HandshakeState();

    bool is_initiator() const { return initiator_; }
    bool is_handshake_finished() const { return step_ == kSteps; }
    // h after the last message; used to check that both sides agree.
    const HashValue& handshake_hash() const { return symmetric_.handshake_hash(); }

    // Writes the next message with payload into out and returns its length.
    // A failed call leaves the state as it was.
    Result<std::size_t> write_message(std::span<const std::uint8_t> payload, std::span<std::uint8_t> out);
    // Reads the peer's next message; its payload goes into payload_out and its
    // length is returned. The tokens are taken in order, each failing with
    // "input error" when too few bytes remain for it; then the payload fails
    // with "decrypt error" when it is shorter than its tag, does not fit
    // payload_out or does not verify. A failed call leaves the state as it
    // was, so a forged message cannot spoil a handshake in progress.
    Result<std::size_t> read_message(std::span<const std::uint8_t> message, std::span<std::uint8_t> payload_out);

    // Fails with "state error: HandshakeNotFinished" before the last message.
    Result<StatelessTransportState> into_stateless_transport_mode() const;

private:
    friend class Builder;
    static constexpr int kSteps = 3;

    HandshakeState() = default;
    bool my_turn_to_write() const { return (step_ % 2 == 0) == initiator_; }
    Result<std::size_t> write_step(std::span<const std::uint8_t> payload, std::span<std::uint8_t> out);
    Result<std::size_t> read_step(std::span<const std::uint8_t> message, std::span<std::uint8_t> payload_out);
    // MixKey(DH(priv, pub)); the shared secret is wiped at once.
    Result<void> mix_dh(const PrivateKey& priv, const PublicKey& pub);

    SymmetricState symmetric_;
    bool initiator_ = false;
    int step_ = 0;
    Keypair s_;
    Keypair e_;
    std::optional<PrivateKey> fixed_e_;
    PublicKey re_{};
    PublicKey rs_{};
};

class Builder {
public:
    Builder(const NoiseParams& params, const Keypair& local_static);
    Builder(const Builder&) = default;
    ~Builder();

    Builder& prologue(std::span<const std::uint8_t> prologue);
    // Makes the ephemeral key fixed instead of fresh; only for replaying
    // published test vectors.
    Builder& fixed_ephemeral_key_for_testing(const PrivateKey& e);

    HandshakeState build_initiator() const { return build(true); }
    HandshakeState build_responder() const { return build(false); }

private:
    HandshakeState build(bool initiator) const;
    NoiseParams params_;
    Keypair s_;
    std::vector<std::uint8_t> prologue_;
    std::optional<PrivateKey> fixed_e_;
};

}  // namespace kiv_noise
