/*
 * Holds one peer's Noise state: a handshake object until the pattern finishes, then a stateless
 * transport that replaces it. Handshake messages are written or read one at a time, and a read
 * that leaves the handshake unfinished produces the next message itself. In transport mode,
 * encryption and decryption take a nonce built from the channel id and sequence number; those
 * methods are const and keep no counter between calls.
 */
#include "kiv_p2p/session.h"

#include <algorithm>
#include <array>

#include "kiv_base/random.h"

namespace kiv_p2p {

using kiv_base::err;

std::uint64_t PeerSession::random_session_id() { return kiv_base::random_u64(); }

// The protocol name is parsed on every session creation, and a parse failure is reported as a
// noise error.
Result<PeerSession> PeerSession::make(std::uint64_t session_id, const kiv_base::SocketAddr& peer_addr,
                                      const kiv_noise::Keypair& static_keypair, Role role) {
    auto params = kiv_noise::NoiseParams::parse(kiv_noise::PROTOCOL_NAME);
    if (!params) return err(P2PError::noise(params.error()));
    kiv_noise::Builder builder(*params, static_keypair);
    return PeerSession(role == Role::Initiator ? builder.build_initiator() : builder.build_responder(), peer_addr,
                       session_id, role);
}

Result<PeerSession> PeerSession::new_initiator(std::uint64_t session_id, const kiv_base::SocketAddr& peer_addr,
                                               const kiv_noise::Keypair& static_keypair) {
    return make(session_id, peer_addr, static_keypair, Role::Initiator);
}

Result<PeerSession> PeerSession::new_responder(std::uint64_t session_id, const kiv_base::SocketAddr& peer_addr,
                                               const kiv_noise::Keypair& static_keypair) {
    return make(session_id, peer_addr, static_keypair, Role::Responder);
}

// After the switch to transport mode the handshake object is gone, so further calls report an
// unfinished handshake.
Result<std::vector<std::uint8_t>> PeerSession::write_handshake_message() {
    if (!handshake_) return err(P2PError::handshake_not_complete());
    std::array<std::uint8_t, HANDSHAKE_BUFFER_LEN> out;
    auto n = handshake_->write_message({}, out);
    if (!n) return err(P2PError::noise(n.error()));
    // Writing the last message of the pattern completes the handshake, and the session switches at
    // once.
    if (handshake_->is_handshake_finished()) enter_transport();
    return std::vector<std::uint8_t>(out.begin(), out.begin() + *n);
}

// An empty optional means the read finished the handshake and nothing is to be sent. Otherwise the
// reply is written here, and writing it may itself finish the handshake.
Result<std::optional<std::vector<std::uint8_t>>> PeerSession::read_handshake_message(
    std::span<const std::uint8_t> message) {
    if (!handshake_) return err(P2PError::handshake_not_complete());
    std::array<std::uint8_t, HANDSHAKE_BUFFER_LEN> scratch;
    auto r = handshake_->read_message(message, scratch);
    if (!r) return err(P2PError::noise(r.error()));
    if (handshake_->is_handshake_finished()) {
        enter_transport();
        return std::optional<std::vector<std::uint8_t>>();
    }
    auto reply = write_handshake_message();
    if (!reply) return err(std::move(reply).error());
    return std::optional<std::vector<std::uint8_t>>(std::move(*reply));
}

// The transport is built from the handshake before the handshake is dropped. The conversion is
// asserted, not returned as an error.
void PeerSession::enter_transport() {
    auto t = handshake_->into_stateless_transport_mode();
    KIV_ASSERT(t.ok());
    transport_.emplace(std::move(*t));
    handshake_.reset();
}

Result<std::vector<std::uint8_t>> PeerSession::encrypt_on_channel(std::uint8_t channel_id, std::uint64_t seq,
                                                                  std::span<const std::uint8_t> plaintext) const {
    if (!is_established()) return err(P2PError::handshake_not_complete());
    // Oversize plaintexts are refused by the cipher; do not allocate for them.
    std::vector<std::uint8_t> out(std::min(plaintext.size(), kiv_noise::MAX_MESSAGE_LEN) + kiv_noise::TAGLEN);
    // For a 100-byte plaintext the buffer is 100 bytes plus the tag length, and it is then cut to
    // the length the cipher reports.
    auto n = transport_->write_message(transport_nonce(channel_id, seq), plaintext, out);
    if (!n) return err(P2PError::noise(n.error()));
    out.resize(*n);
    return out;
}

Result<std::vector<std::uint8_t>> PeerSession::decrypt_on_channel(std::uint8_t channel_id, std::uint64_t seq,
                                                                  std::span<const std::uint8_t> ciphertext) const {
    if (!is_established()) return err(P2PError::handshake_not_complete());
    const std::size_t len = std::min(ciphertext.size(), kiv_noise::MAX_MESSAGE_LEN);
    // A ciphertext no longer than the tag gets an empty buffer, leaving the cipher to reject it.
    std::vector<std::uint8_t> out(len > kiv_noise::TAGLEN ? len - kiv_noise::TAGLEN : 0);
    auto n = transport_->read_message(transport_nonce(channel_id, seq), ciphertext, out);
    if (!n) return err(P2PError::noise(n.error()));
    out.resize(*n);
    return out;
}

}  // namespace kiv_p2p
