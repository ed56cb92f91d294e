#pragma once
// PeerSession: one Noise XX session with one peer address. It does no
// networking; the endpoint feeds it messages and sends what it produces.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "kiv_base/socket_addr.h"
#include "kiv_noise/handshake_state.h"
#include "kiv_p2p/channel.h"
#include "kiv_p2p/error.h"

namespace kiv_p2p {

enum class Role : std::uint8_t { Initiator = 0, Responder = 1 };

class PeerSession {
public:
    // Scratch room for handshake messages and the payloads they carry.
    static constexpr std::size_t HANDSHAKE_BUFFER_LEN = 1024;

    // Uniform over all 64-bit values, 0 included, from the OS generator.
    static std::uint64_t random_session_id();

    // The handshake sends static_keypair's public key as given: it must be the
    // one its private key makes, as the endpoint's is.
    static Result<PeerSession> new_initiator(std::uint64_t session_id, const kiv_base::SocketAddr& peer_addr,
                                             const kiv_noise::Keypair& static_keypair);
    static Result<PeerSession> new_responder(std::uint64_t session_id, const kiv_base::SocketAddr& peer_addr,
                                             const kiv_noise::Keypair& static_keypair);

    // The next handshake message, with an empty payload.
    Result<std::vector<std::uint8_t>> write_handshake_message();
    // Consumes one handshake message (its payload is discarded) and returns
    // the reply to send, if any. Switches to transport when the handshake ends.
    Result<std::optional<std::vector<std::uint8_t>>> read_handshake_message(std::span<const std::uint8_t> message);

    // channel id << 56 | the low 56 bits of seq.
    static std::uint64_t transport_nonce(std::uint8_t channel_id, std::uint64_t seq) {
        return (std::uint64_t{channel_id} << 56) | (seq & ((std::uint64_t{1} << 56) - 1));
    }
    Result<std::vector<std::uint8_t>> encrypt_on_channel(std::uint8_t channel_id, std::uint64_t seq,
                                                         std::span<const std::uint8_t> plaintext) const;
    Result<std::vector<std::uint8_t>> decrypt_on_channel(std::uint8_t channel_id, std::uint64_t seq,
                                                         std::span<const std::uint8_t> ciphertext) const;

    bool is_established() const { return transport_.has_value() && handshake_ == nullptr; }
    const kiv_base::SocketAddr& peer_addr() const { return peer_addr_; }
    std::uint64_t session_id() const { return session_id_; }
    Role role() const { return role_; }
    ChannelManager& channels() { return channels_; }
    const ChannelManager& channels() const { return channels_; }

private:
    PeerSession(kiv_noise::HandshakeState hs, const kiv_base::SocketAddr& peer_addr, std::uint64_t session_id,
                Role role)
        : handshake_(std::make_unique<kiv_noise::HandshakeState>(std::move(hs))),
          peer_addr_(peer_addr),
          session_id_(session_id),
          role_(role) {}
    static Result<PeerSession> make(std::uint64_t session_id, const kiv_base::SocketAddr& peer_addr,
                                    const kiv_noise::Keypair& static_keypair, Role role);
    void enter_transport();

    // Out of line and freed (its secrets wiped) once the handshake ends: an
    // established session, which an endpoint may hold tens of thousands of,
    // carries only its transport keys.
    std::unique_ptr<kiv_noise::HandshakeState> handshake_;
    kiv_base::SocketAddr peer_addr_;
    std::optional<kiv_noise::StatelessTransportState> transport_;
    ChannelManager channels_;
    std::uint64_t session_id_;
    Role role_;
};

}  // namespace kiv_p2p
