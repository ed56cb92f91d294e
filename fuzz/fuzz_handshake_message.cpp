// Handshake messages of arbitrary bytes, as the first message a responder
// reads and as the answer an initiator reads: refused or accepted, never more.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "kiv_base/socket_addr.h"
#include "kiv_noise/keypair.h"
#include "kiv_p2p/session.h"

using kiv_p2p::PeerSession;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const kiv_noise::Keypair keys = kiv_noise::generate_keypair();
    static const kiv_base::SocketAddr peer = *kiv_base::SocketAddr::parse("[::1]:7001");
    const std::span<const std::uint8_t> message(data, size);

    auto responder = PeerSession::new_responder(1, peer, keys);
    if (!responder.ok()) std::abort();
    auto reply = responder->read_handshake_message(message);
    if (reply.ok() && (!reply->has_value() || responder->is_established())) std::abort();

    auto initiator = PeerSession::new_initiator(2, peer, keys);
    if (!initiator.ok() || !initiator->write_handshake_message().ok()) std::abort();
    auto third = initiator->read_handshake_message(message);
    if (third.ok() && (!third->has_value() || !initiator->is_established())) std::abort();
    return 0;
}
