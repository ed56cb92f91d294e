// The endpoint's receive road with sessions in place, over IPv4 loopback. The
// endpoint holds three sessions: E, established (the endpoint started it), H1,
// its own half-open handshake (message 2 awaited) and H2, a half-open one a
// peer started (message 3 awaited). Each peer is a plain socket driven by
// hand, and a fourth socket is a stranger.
//
// Input: the first byte picks what is sent (its value modulo 6):
//   0-3  the rest as one datagram from E's peer, H1's peer, H2's peer or the
//        stranger. Session ids are random, so an id field of 1 stands for E's
//        and 2 for H1's; H2's id is 3 itself.
//   4    a data datagram E's peer seals: byte 1 is the channel, bytes 2-9 the
//        sequence number (in the machine's byte order), the rest the plaintext.
//   5    the genuine last handshake message of H1 (byte 1 even) or H2 (odd).
// Checked: only a sealed datagram yields a message, and exactly the one
// sealed; a forged datagram neither establishes nor breaks a session nor moves
// one to another address (a genuine last message still completes it), the one
// change it may make being a new responder session with its sender; every
// failure has a text. The sessions are set up again whenever an input added
// or completed one, so each input meets the same three sessions.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "kiv_base/socket_addr.h"
#include "kiv_base/udp.h"
#include "kiv_noise/keypair.h"
#include "kiv_noise/constants.h"
#include "kiv_p2p/p2pmanager.h"
#include "kiv_p2p/session.h"
#include "kiv_p2p/wire.h"

namespace {

using kiv_base::SocketAddr;
using kiv_base::UdpSocket;
using kiv_p2p::MsgType;
using kiv_p2p::P2PManager;
using kiv_p2p::PeerSession;
using kiv_p2p::WireHeader;
using Bytes = std::vector<std::uint8_t>;

// Long enough for a datagram already queued on loopback; never waited out
// when one is there.
constexpr std::chrono::microseconds kWait = std::chrono::seconds(2);
constexpr std::uint64_t kH2Id = 3;

// The harness's own steps never fail; if one does, it stops here.
template <typename R>
auto must(R&& r) {
    if (!r.ok()) std::abort();
    return std::move(*r);
}
template <typename T>
T must_have(std::optional<T> v) {
    if (!v) std::abort();
    return std::move(*v);
}

Bytes datagram(MsgType type, std::uint64_t id, std::uint8_t channel, std::uint64_t seq,
               std::span<const std::uint8_t> payload) {
    Bytes out(WireHeader::SIZE + payload.size());
    if (!WireHeader::encode(WireHeader{type, id, channel, seq}, out).ok()) std::abort();
    std::copy(payload.begin(), payload.end(), out.begin() + WireHeader::SIZE);
    return out;
}

UdpSocket loopback_socket() { return must(UdpSocket::bind(must(SocketAddr::parse("127.0.0.1:0")))); }

SocketAddr addr_of(const UdpSocket& s) { return must(s.local_addr()); }

void send(UdpSocket& from, std::span<const std::uint8_t> bytes, const SocketAddr& to) {
    if (!from.send_to(bytes, to).ok()) std::abort();
}

// The payload of the next datagram the socket receives.
Bytes receive_payload(UdpSocket& s) {
    if (!s.set_read_timeout(kWait).ok()) std::abort();
    Bytes buf(2048);
    auto r = s.recv_from(buf);
    if (!r || !*r || (*r)->len < WireHeader::SIZE) std::abort();
    return Bytes(buf.begin() + WireHeader::SIZE, buf.begin() + static_cast<std::ptrdiff_t>((*r)->len));
}

// The endpoint processes one datagram and must have nothing to give.
void expect_nothing(P2PManager& m) {
    auto r = m.recv_timeout(kWait);
    if (!r || r->has_value()) std::abort();
}

struct Road {
    P2PManager endpoint =
        must(P2PManager::create(must(SocketAddr::parse("127.0.0.1:0")), kiv_noise::generate_keypair()));
    SocketAddr endpoint_addr = must(endpoint.local_addr());
    UdpSocket peers[4] = {loopback_socket(), loopback_socket(), loopback_socket(), loopback_socket()};
    SocketAddr peer_addrs[4] = {addr_of(peers[0]), addr_of(peers[1]), addr_of(peers[2]), addr_of(peers[3])};
    std::uint64_t e_id = 0;
    std::uint64_t h1_id = 0;
    // The hand-driven sides of E, H1 and H2.
    std::optional<PeerSession> e_peer;
    std::optional<PeerSession> h1_peer;
    std::optional<PeerSession> h2_peer;
    // The messages that would complete H1 and H2.
    Bytes h1_message2;
    Bytes h2_message3;

    Road() {
        // E: the endpoint connects, the peer answers by hand.
        e_id = must(endpoint.connect(peer_addrs[0]));
        e_peer.emplace(must(PeerSession::new_responder(e_id, peer_addrs[0], kiv_noise::generate_keypair())));
        auto m2 = must_have(must(e_peer->read_handshake_message(receive_payload(peers[0]))));
        send(peers[0], datagram(MsgType::Handshake, e_id, 0, 0, m2), endpoint_addr);
        expect_nothing(endpoint);
        if (!e_peer->read_handshake_message(receive_payload(peers[0])).ok() || !e_peer->is_established()) std::abort();

        // H1: the endpoint connects; the answer is written but held back.
        h1_id = must(endpoint.connect(peer_addrs[1]));
        h1_peer.emplace(must(PeerSession::new_responder(h1_id, peer_addrs[1], kiv_noise::generate_keypair())));
        h1_message2 = must_have(must(h1_peer->read_handshake_message(receive_payload(peers[1]))));

        // H2: the peer connects; its last message is written but held back.
        h2_peer.emplace(must(PeerSession::new_initiator(kH2Id, endpoint_addr, kiv_noise::generate_keypair())));
        send(peers[2], datagram(MsgType::Handshake, kH2Id, 0, 0, must(h2_peer->write_handshake_message())),
             endpoint_addr);
        expect_nothing(endpoint);
        h2_message3 = must_have(must(h2_peer->read_handshake_message(receive_payload(peers[2]))));

        if (e_id <= kH2Id || h1_id <= kH2Id || e_id == h1_id) std::abort();
        if (!sessions_as_built()) std::abort();
    }

    bool established(std::uint64_t id) const {
        const PeerSession* s = endpoint.session(id);
        return s != nullptr && s->is_established();
    }

    // The three sessions as made: state, peer address and the address lookup
    // (but for the address of a peer that has since started a new session).
    bool three_intact(std::optional<std::size_t> restarted_peer = std::nullopt) const {
        const std::uint64_t ids[3] = {e_id, h1_id, kH2Id};
        for (std::size_t i = 0; i < 3; ++i) {
            const PeerSession* s = endpoint.session(ids[i]);
            if (s == nullptr || s->is_established() != (i == 0) || !(s->peer_addr() == peer_addrs[i])) return false;
            if (restarted_peer != i && endpoint.session_for_addr(peer_addrs[i]) != ids[i]) return false;
        }
        return true;
    }
    bool sessions_as_built() const { return endpoint.session_count() == 3 && three_intact(); }
};

std::unique_ptr<Road> road;

void forged(Road& r, std::size_t from, const std::uint8_t* data, std::size_t size) {
    Bytes dg(data, data + size);
    std::uint64_t id = 0;
    // Only a datagram whose header reads can reach a session.
    if (auto decoded = WireHeader::decode(dg); decoded.ok()) {
        WireHeader h = decoded->header;
        if (h.session_id == 1) h.session_id = r.e_id;
        if (h.session_id == 2) h.session_id = r.h1_id;
        id = h.session_id;
        if (!WireHeader::encode(h, dg).ok()) std::abort();
    }
    send(r.peers[from], dg, r.endpoint_addr);
    auto got = r.endpoint.recv_timeout(kWait);
    if (!got) {
        if (got.error().to_string().empty()) std::abort();
    } else if (got->has_value()) {
        // A message from bytes no session key sealed.
        std::abort();
    }
    // The one change a datagram may make: a first handshake message under a
    // new id starts a responder session with its sender.
    if (r.endpoint.session_count() == 3) {
        if (!r.three_intact()) std::abort();
        return;
    }
    const PeerSession* added = r.endpoint.session(id);
    if (r.endpoint.session_count() != 4 || added == nullptr || added->is_established() ||
        added->role() != kiv_p2p::Role::Responder || !(added->peer_addr() == r.peer_addrs[from]) ||
        r.endpoint.session_for_addr(r.peer_addrs[from]) != id || !r.three_intact(from)) {
        std::abort();
    }
}

void sealed(Road& r, const std::uint8_t* data, std::size_t size) {
    if (size < 9) return;
    const std::uint8_t channel = data[0];
    std::uint64_t seq = 0;
    std::memcpy(&seq, data + 1, sizeof seq);
    constexpr std::size_t kMaxPlaintext = P2PManager::RECV_BUFFER_LEN - WireHeader::SIZE - kiv_noise::TAGLEN;
    const std::span<const std::uint8_t> plaintext(data + 9, std::min(size - 9, kMaxPlaintext));
    auto ciphertext = r.e_peer->encrypt_on_channel(channel, seq, plaintext);
    // Channel 255 with the lowest 56 bits of seq set makes the one nonce the
    // cipher reserves: nothing can be sealed under it.
    if (!ciphertext) return;
    send(r.peers[0], datagram(MsgType::Data, r.e_id, channel, seq, *ciphertext), r.endpoint_addr);
    auto got = r.endpoint.recv_timeout(kWait);
    if (!got || !got->has_value()) std::abort();
    const kiv_p2p::ReceivedMessage& m = **got;
    if (m.session_id != r.e_id || m.channel_id != channel || !(m.peer == r.peer_addrs[0])) std::abort();
    if (!std::equal(m.data.begin(), m.data.end(), plaintext.begin(), plaintext.end())) std::abort();
    // As the node reads it: a frame or not, never a fault.
    (void)m.is_kivskill_frame();
    if (!r.sessions_as_built()) std::abort();
}

void complete(Road& r, bool h2) {
    if (h2) {
        send(r.peers[2], datagram(MsgType::Handshake, kH2Id, 0, 0, r.h2_message3), r.endpoint_addr);
    } else {
        send(r.peers[1], datagram(MsgType::Handshake, r.h1_id, 0, 0, r.h1_message2), r.endpoint_addr);
    }
    expect_nothing(r.endpoint);
    if (!r.established(h2 ? kH2Id : r.h1_id)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    if (!road || !road->sessions_as_built()) road = std::make_unique<Road>();
    Road& r = *road;
    const std::uint8_t mode = data[0] % 6;
    if (mode < 4) {
        forged(r, mode, data + 1, size - 1);
    } else if (mode == 4) {
        sealed(r, data + 1, size - 1);
    } else {
        complete(r, size > 1 && (data[1] & 1) != 0);
    }
    return 0;
}
