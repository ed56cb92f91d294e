/*
 * Runs peer-to-peer sessions over one UDP socket, with a Noise handshake per session. Sessions
 * live in a table keyed by a 64-bit id, alongside a map from peer address to id and a FIFO of
 * responder sessions still mid-handshake; each queued id has a position entry so it can be removed
 * directly. connect starts an initiator and sends its first handshake message. recv_timeout reads
 * one datagram and either decrypts data for an established session or advances a handshake,
 * sending any reply. Outgoing data takes a per-channel sequence number, and the nonce is derived
 * from it together with the channel id.
 */
#include "kiv_p2p/p2pmanager.h"

#include <algorithm>
#include <thread>

namespace kiv_p2p {

using kiv_base::err;
using kiv_base::SocketAddr;

namespace {

using Received = std::optional<ReceivedMessage>;

}  // namespace

// Bytes after the frame are ignored, and parse errors pass through unchanged.
Result<KivSkillFrame> ReceivedMessage::as_kivskill_frame() const {
    auto r = KivSkillFrame::unpack(data);
    if (!r) return err(std::move(r).error());
    return std::move(r->frame);
}

// Bind failures come back as io errors. A max_sessions of 0 makes every connect fail and every new
// incoming handshake be dropped.
Result<P2PManager> P2PManager::create(const SocketAddr& bind_addr, const kiv_noise::Keypair& static_keypair,
                                      std::size_t max_sessions) {
    auto socket = kiv_base::UdpSocket::bind(bind_addr);
    if (!socket) return err(P2PError::io(std::move(socket).error()));
    // The public key that the handshakes send is the one the private key
    // makes: a stored half that was edited or damaged would make every peer
    // refuse them. Made once here, so that a handshake costs no more.
    return P2PManager(std::move(*socket), kiv_noise::Keypair::from_private(static_keypair.private_key),
                      max_sessions);
}

Result<SocketAddr> P2PManager::local_addr() const {
    auto a = socket_.local_addr();
    if (!a) return err(P2PError::io(a.error()));
    return *a;
}

// Returns null for an unknown id.
PeerSession* P2PManager::session(std::uint64_t session_id) {
    auto it = sessions_.find(session_id);
    return it == sessions_.end() ? nullptr : &it->second;
}

const PeerSession* P2PManager::session(std::uint64_t session_id) const {
    auto it = sessions_.find(session_id);
    return it == sessions_.end() ? nullptr : &it->second;
}

std::optional<std::uint64_t> P2PManager::session_for_addr(const SocketAddr& addr) const {
    auto it = addr_to_session_.find(addr);
    if (it == addr_to_session_.end()) return std::nullopt;
    return it->second;
}

void P2PManager::sleep_ms(std::uint64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

Result<std::uint64_t> P2PManager::connect(const SocketAddr& peer_addr) {
    // A known address returns its existing session id, even if that handshake is unfinished, and
    // nothing new is sent.
    if (auto it = addr_to_session_.find(peer_addr); it != addr_to_session_.end()) return it->second;
    // Unlike incoming handshakes, an outgoing connect evicts nothing when the table is full.
    if (sessions_.size() >= max_sessions_) return err(P2PError::other("session table full"));

    std::uint64_t id;
    // Ids are redrawn until one is unused, so a local collision never overwrites a session.
    do {
        id = PeerSession::random_session_id();
    } while (sessions_.contains(id));

    auto made = PeerSession::new_initiator(id, peer_addr, static_keypair_);
    if (!made) return err(std::move(made).error());
    auto message1 = made->write_handshake_message();
    if (!message1) return err(std::move(message1).error());
    // The first handshake message goes out before the session is stored, so a failed send leaves
    // no trace. Handshakes put channel 0 and sequence 0 in the header.
    KIV_TRY(send_packet_raw(peer_addr, MsgType::Handshake, id, 0, 0, *message1));

    sessions_.emplace(id, std::move(*made));
    addr_to_session_[peer_addr] = id;
    return id;
}

Result<void> P2PManager::send_on_channel(std::uint64_t session_id, ChannelType channel_type,
                                         std::span<const std::uint8_t> data) {
    auto it = sessions_.find(session_id);
    if (it == sessions_.end()) return err(P2PError::no_such_session());
    PeerSession& s = it->second;
    if (!s.is_established()) return err(P2PError::handshake_not_complete());

    const std::uint8_t c = channel_type.id();
    ChannelState& channel = s.channels().get_or_create(c, channel_type);
    // Past 2^56 the nonces would repeat: refuse rather than reuse one.
    if (channel.peek_next_seq() >= (std::uint64_t{1} << 56))
        return err(P2PError::other("channel sequence numbers exhausted"));
    // The sequence is taken only after the limit check, so a refused send does not consume a
    // number.
    const std::uint64_t seq = channel.next_seq();

    auto ciphertext = s.encrypt_on_channel(c, seq, data);
    if (!ciphertext) return err(std::move(ciphertext).error());
    // The receiver rebuilds the nonce from the channel id and sequence carried in the header.
    return send_packet_raw(s.peer_addr(), MsgType::Data, session_id, c, seq, *ciphertext);
}

Result<void> P2PManager::send_kivskill_frame_on_channel(std::uint64_t session_id, ChannelType channel_type,
                                                        const KivSkillFrame& frame) {
    return send_on_channel(session_id, channel_type, frame.pack());
}

Result<void> P2PManager::send_packet_raw(const SocketAddr& peer_addr, MsgType msg_type, std::uint64_t session_id,
                                         std::uint8_t channel_id, std::uint64_t seq,
                                         std::span<const std::uint8_t> payload) {
    // A datagram is the header in its first WireHeader::SIZE bytes, followed directly by the
    // ciphertext or handshake bytes.
    std::vector<std::uint8_t> datagram(WireHeader::SIZE + payload.size());
    KIV_TRY(WireHeader::encode(WireHeader{msg_type, session_id, channel_id, seq}, datagram));
    std::copy(payload.begin(), payload.end(), datagram.begin() + WireHeader::SIZE);
    auto sent = socket_.send_to(datagram, peer_addr);
    if (!sent) return err(P2PError::io(std::move(sent).error()));
    return {};
}

Result<std::optional<ReceivedMessage>> P2PManager::recv_timeout(std::chrono::microseconds timeout) {
    // The socket timeout is set only when it differs from the last one applied, which saves a call
    // per receive; non-positive values are re-applied every time. The cached value is cleared
    // first, so a failed set is retried on the next call.
    if (timeout != read_timeout_ || timeout.count() <= 0) {
        read_timeout_.reset();
        if (auto r = socket_.set_read_timeout(timeout); !r) return err(P2PError::io(std::move(r).error()));
        read_timeout_ = timeout;
    }
    auto got = socket_.recv_from(recv_buf_);
    if (!got) return err(P2PError::io(std::move(got).error()));
    // If nothing arrived within the timeout the result is empty, not an error.
    if (!*got) return Received();
    const kiv_base::Datagram dg = **got;

    // Only the bytes actually received are decoded, not the whole buffer.
    auto decoded = WireHeader::decode(std::span<const std::uint8_t>(recv_buf_.data(), dg.len));
    if (!decoded) return err(std::move(decoded).error());
    const WireHeader& h = decoded->header;

    // decode admits just two message types, so everything past this line is a handshake.
    if (h.msg_type == MsgType::Data) return on_data(h, decoded->payload);

    // A handshake for a known session id continues that session. An unknown id starts a responder
    // session under the id the peer chose.
    auto it = sessions_.find(h.session_id);
    if (it != sessions_.end())
        KIV_TRY(on_handshake_known(it->second, dg.from, decoded->payload));
    else
        KIV_TRY(on_handshake_new(h.session_id, dg.from, decoded->payload));
    // Handshake traffic never surfaces as a message to the caller.
    return Received();
}

Result<std::optional<ReceivedMessage>> P2PManager::on_data(const WireHeader& h,
                                                           std::span<const std::uint8_t> payload) {
    auto it = sessions_.find(h.session_id);
    // Data for an unknown session id is reported as an error.
    if (it == sessions_.end()) return err(P2PError::no_such_session());
    PeerSession& s = it->second;
    // Data that overtook the last handshake message: dropped, not an error.
    if (!s.is_established()) return Received();
    // Recorded before decryption, and only on a channel that already exists.
    if (ChannelState* channel = s.channels().get_mut(h.channel_id)) channel->record_recv(h.seq);
    auto plaintext = s.decrypt_on_channel(h.channel_id, h.seq, payload);
    if (!plaintext) return err(std::move(plaintext).error());
    // The message carries the session's stored peer address; the datagram's actual sender is not
    // compared on this path.
    return Received(ReceivedMessage{std::move(*plaintext), s.peer_addr(), h.session_id, h.channel_id});
}

Result<void> P2PManager::on_handshake_known(PeerSession& s, const SocketAddr& from,
                                            std::span<const std::uint8_t> payload) {
    // A known session accepts handshake packets only from the address it was created with.
    if (!kiv_base::same_endpoint(from, s.peer_addr()))
        return err(P2PError::other("Handshake packet from unexpected address"));
    auto reply = s.read_handshake_message(payload);
    if (!reply) return err(std::move(reply).error());
    // Once the handshake is established, the session leaves the eviction queue, so a later full
    // table cannot drop it.
    if (s.is_established()) forget_unfinished_responder(s.session_id());
    // Noise produces a reply only when the pattern calls for another message.
    if (*reply) KIV_TRY(send_packet_raw(s.peer_addr(), MsgType::Handshake, s.session_id(), 0, 0, **reply));
    return {};
}

Result<void> P2PManager::on_handshake_new(std::uint64_t session_id, const SocketAddr& from,
                                          std::span<const std::uint8_t> payload) {
    // A full table with nothing to give up: the datagram is dropped unanswered.
    if (sessions_.size() >= max_sessions_ && unfinished_responders_.empty()) return {};

    // The responder is checked against the handshake payload before anything is stored. A message
    // it cannot read returns an error and leaves the tables untouched.
    auto made = PeerSession::new_responder(session_id, from, static_keypair_);
    if (!made) return err(std::move(made).error());
    auto reply = made->read_handshake_message(payload);
    if (!reply) return err(std::move(reply).error());
    if (*reply) KIV_TRY(send_packet_raw(from, MsgType::Handshake, session_id, 0, 0, **reply));

    // This overwrites any earlier mapping for the address; an older session stays in the table but
    // can no longer be found by address.
    addr_to_session_[from] = session_id;
    const bool established = made->is_established();
    sessions_.emplace(session_id, std::move(*made));
    // Only unfinished responders are queued, oldest at the front, with their list position kept so
    // removal needs no search.
    if (!established) {
        unfinished_responders_.push_back(session_id);
        unfinished_pos_[session_id] = std::prev(unfinished_responders_.end());
    }
    // The table may briefly hold one session too many. For example, with a limit of 2 and one
    // older unfinished responder, a third arrival makes 3 > 2, and that older responder is
    // evicted.
    if (sessions_.size() > max_sessions_) evict_oldest_unfinished_responder();
    return {};
}

void P2PManager::forget_unfinished_responder(std::uint64_t session_id) {
    auto it = unfinished_pos_.find(session_id);
    // Ids that are not queued, including established sessions, are ignored.
    if (it == unfinished_pos_.end()) return;
    unfinished_responders_.erase(it->second);
    unfinished_pos_.erase(it);
}

void P2PManager::evict_oldest_unfinished_responder() {
    // Called only when the table is over its limit, which on_handshake_new allows only while the
    // queue is non-empty.
    KIV_ASSERT(!unfinished_responders_.empty());
    const std::uint64_t victim = unfinished_responders_.front();
    auto s = sessions_.find(victim);
    KIV_ASSERT(s != sessions_.end());
    // The address entry is removed only while it still points at the victim, because a later
    // handshake from that address may have remapped it.
    if (auto a = addr_to_session_.find(s->second.peer_addr()); a != addr_to_session_.end() && a->second == victim)
        addr_to_session_.erase(a);
    sessions_.erase(s);
    forget_unfinished_responder(victim);
}

}  // namespace kiv_p2p
