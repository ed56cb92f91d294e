#pragma once
// P2PManager: the UDP endpoint. One socket, the node's static key pair and
// every session it started or accepted. Synchronous: nothing happens between
// calls; handshakes advance inside recv_timeout.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "kiv_base/socket_addr.h"
#include "kiv_base/udp.h"
#include "kiv_noise/keypair.h"
#include "kiv_p2p/channel.h"
#include "kiv_p2p/error.h"
#include "kiv_p2p/kivskill_frame.h"
#include "kiv_p2p/session.h"
#include "kiv_p2p/wire.h"

namespace kiv_p2p {

struct ReceivedMessage {
    std::vector<std::uint8_t> data;
    // The session's stored address, not the datagram's source.
    kiv_base::SocketAddr peer;
    std::uint64_t session_id = 0;
    // The raw header byte.
    std::uint8_t channel_id = 0;

    // The frame at the start of data; bytes after it are ignored.
    Result<KivSkillFrame> as_kivskill_frame() const;
    bool is_kivskill_frame() const { return as_kivskill_frame().ok(); }
};

class P2PManager {
public:
    // Sessions are bounded so that a flood of forged first handshake messages
    // costs bounded memory.
    static constexpr std::size_t DEFAULT_MAX_SESSIONS = 65536;
    static constexpr std::size_t RECV_BUFFER_LEN = 1500;

    // Binds a blocking UDP socket. The endpoint keeps static_keypair's private
    // key and the public key made from it; the public half given is not used.
    // At most max_sessions sessions are held: when full, connect fails with
    // "session table full", and a first handshake message for a new session
    // id is answered only if an unfinished responder session can be given up
    // (the oldest one, once the new session is stored); otherwise it is
    // dropped unanswered.
    static Result<P2PManager> create(const kiv_base::SocketAddr& bind_addr, const kiv_noise::Keypair& static_keypair,
                                     std::size_t max_sessions = DEFAULT_MAX_SESSIONS);

    P2PManager(P2PManager&&) = default;
    P2PManager& operator=(P2PManager&&) = default;

    Result<kiv_base::SocketAddr> local_addr() const;

    // The session id for peer_addr, starting a handshake (message 1 sent) if
    // the address has none. Never waits for the answer.
    Result<std::uint64_t> connect(const kiv_base::SocketAddr& peer_addr);

    Result<void> send_on_channel(std::uint64_t session_id, ChannelType channel_type, std::span<const std::uint8_t> data);
    Result<void> send_kivskill_frame_on_channel(std::uint64_t session_id, ChannelType channel_type,
                                                const KivSkillFrame& frame);
    Result<void> send_packet_raw(const kiv_base::SocketAddr& peer_addr, MsgType msg_type, std::uint64_t session_id,
                                 std::uint8_t channel_id, std::uint64_t seq, std::span<const std::uint8_t> payload);

    // Waits up to timeout for one datagram and processes it. Nothing when the
    // time-out expired or the datagram advanced a handshake (or was dropped).
    Result<std::optional<ReceivedMessage>> recv_timeout(std::chrono::microseconds timeout);

    Result<void> send(std::uint64_t session_id, std::span<const std::uint8_t> data) {
        return send_on_channel(session_id, ChannelType::CONTROL, data);
    }
    Result<void> send_kivskill_frame(std::uint64_t session_id, const KivSkillFrame& frame) {
        return send_kivskill_frame_on_channel(session_id, ChannelType::CONTROL, frame);
    }
    Result<std::optional<ReceivedMessage>> recv() { return recv_timeout(std::chrono::milliseconds(100)); }
    static void sleep_ms(std::uint64_t ms);

    const kiv_noise::Keypair& static_keypair() const { return static_keypair_; }
    std::size_t max_sessions() const { return max_sessions_; }
    std::size_t session_count() const { return sessions_.size(); }
    PeerSession* session(std::uint64_t session_id);
    const PeerSession* session(std::uint64_t session_id) const;
    std::optional<std::uint64_t> session_for_addr(const kiv_base::SocketAddr& addr) const;

private:
    P2PManager(kiv_base::UdpSocket socket, const kiv_noise::Keypair& static_keypair, std::size_t max_sessions)
        : static_keypair_(static_keypair), socket_(std::move(socket)), max_sessions_(max_sessions) {}

    Result<std::optional<ReceivedMessage>> on_data(const WireHeader& h, std::span<const std::uint8_t> payload);
    Result<void> on_handshake_known(PeerSession& s, const kiv_base::SocketAddr& from,
                                    std::span<const std::uint8_t> payload);
    Result<void> on_handshake_new(std::uint64_t session_id, const kiv_base::SocketAddr& from,
                                  std::span<const std::uint8_t> payload);
    void forget_unfinished_responder(std::uint64_t session_id);
    void evict_oldest_unfinished_responder();

    kiv_noise::Keypair static_keypair_;
    kiv_base::UdpSocket socket_;
    std::unordered_map<std::uint64_t, PeerSession> sessions_;
    // Keyed by endpoint, so that an IPv4 peer's address and the IPv4-mapped
    // form its datagrams arrive from on a dual-stack socket share one entry.
    std::unordered_map<kiv_base::SocketAddr, std::uint64_t, kiv_base::SameEndpointHash, kiv_base::SameEndpoint>
        addr_to_session_;
    std::size_t max_sessions_;
    // Responder sessions whose handshake is unfinished, oldest first: the ones
    // given up when the table is full and a new handshake arrives.
    std::list<std::uint64_t> unfinished_responders_;
    std::unordered_map<std::uint64_t, std::list<std::uint64_t>::iterator> unfinished_pos_;
    std::vector<std::uint8_t> recv_buf_ = std::vector<std::uint8_t>(RECV_BUFFER_LEN);
    // The time-out the socket holds now: setting the same one again would
    // change nothing and costs a system call per receive.
    std::optional<std::chrono::microseconds> read_timeout_;
};

}  // namespace kiv_p2p
