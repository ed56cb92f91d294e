// The endpoint on IPv4 and IPv6 loopback: two endpoints talking, a hand-driven
// peer that shows the bytes on the wire, and a plain socket that injects
// hostile datagrams.

#include "kiv_p2p/p2pmanager.h"

#include <chrono>
#include <optional>

#include <gtest/gtest.h>

namespace {

using namespace kiv_p2p;
using namespace std::chrono_literals;
using kiv_base::SocketAddr;
using kiv_base::UdpSocket;
using Bytes = std::vector<std::uint8_t>;

// Long enough for a datagram already sent over loopback; never reached when
// one is queued.
constexpr std::chrono::microseconds kWait = 2s;
// For "nothing arrives".
constexpr std::chrono::microseconds kQuiet = 50ms;
// This is one past the highest channel sequence number. Tests set a channel's next number to
// k2To56 − 1 to reach its last usable value. After the channel is exhausted, peek_next_seq reports
// exactly this value.
constexpr std::uint64_t k2To56 = std::uint64_t{1} << 56;

// This is the test parameter. name labels the instantiated tests, and loopback_any_port is parsed
// into a bind address with port 0, so the OS picks a free port for each socket.
struct Family {
    const char* name;
    const char* loopback_any_port;
};

// gtest calls this to print the parameter, so failure messages show "IPv4" or "IPv6" instead of
// raw bytes.
void PrintTo(const Family& f, std::ostream* os) { *os << f.name; }

// The datagram header written out by hand, independent of the code under test.
Bytes datagram(std::uint8_t type, std::uint64_t id, std::uint8_t channel, std::uint64_t seq, const Bytes& payload) {
    // The 18-byte header is built here. It holds a type byte, the session id as 8 big-endian
    // bytes, a channel byte and the sequence number as 8 big-endian bytes. For id 0x0102, bytes 1
    // through 8 are six zeros followed by 01 02.
    Bytes out = {type};
    for (int i = 7; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(id >> (8 * i)));
    out.push_back(channel);
    for (int i = 7; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(seq >> (8 * i)));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// This reverses datagram's field encoding. Offset 1 reads the session id and offset 10 reads the
// sequence number. The caller must make sure at + 8 does not pass the buffer's size.
std::uint64_t read_be64(const Bytes& b, std::size_t at) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < 8; ++i) v = (v << 8) | b[at + i];
    return v;
}

// This drops the 18-byte header. The caller must pass a datagram at least that long.
Bytes payload_of(const Bytes& dg) { return Bytes(dg.begin() + 18, dg.end()); }

struct RawDatagram {
    Bytes bytes;
    SocketAddr from;
};

// The timeout is set on every call because the socket keeps whatever was set last. The 70000-byte
// buffer is larger than any UDP datagram, so nothing is cut short. A timeout gives nullopt
// silently; a socket error also gives nullopt but records a test failure.
std::optional<RawDatagram> raw_recv(UdpSocket& s, std::chrono::microseconds wait = kWait) {
    EXPECT_TRUE(s.set_read_timeout(wait).ok());
    Bytes buf(70000);
    auto r = s.recv_from(buf);
    if (!r) {
        ADD_FAILURE() << r.error().text;
        return std::nullopt;
    }
    if (!*r) return std::nullopt;
    buf.resize((*r)->len);
    return RawDatagram{std::move(buf), (*r)->from};
}

// A failed ASSERT here only returns from this helper. The calling test goes on.
void raw_send(UdpSocket& s, const Bytes& bytes, const SocketAddr& to) {
    auto r = s.send_to(bytes, to);
    ASSERT_TRUE(r.ok()) << r.error().text;
}

// "nothing", "message", or the error's display text.
std::string outcome(P2PManager& m, std::chrono::microseconds wait = kWait) {
    // Runs one receive step on the endpoint. A handshake datagram that the endpoint consumes gives
    // no message, so "nothing" is how tests see each handshake step succeed; "nothing" also covers
    // a plain timeout.
    auto r = m.recv_timeout(wait);
    if (!r) return r.error().to_string();
    return r->has_value() ? "message" : "nothing";
}

template <typename T>
std::string error_text(const Result<T>& r) {
    return r.ok() ? std::string("ok") : r.error().to_string();
}

// On failure this records why and returns a default message. The caller's own checks then fail
// instead of dereferencing an empty result.
ReceivedMessage expect_message(P2PManager& m) {
    auto r = m.recv_timeout(kWait);
    if (!r) {
        ADD_FAILURE() << r.error().to_string();
        return {};
    }
    if (!r->has_value()) {
        ADD_FAILURE() << "no message";
        return {};
    }
    return std::move(**r);
}

class Endpoint : public ::testing::TestWithParam<Family> {
protected:
    // Port 0 in the parameter means every endpoint and raw socket gets its own free port on the
    // chosen loopback.
    SocketAddr loopback() const { return *SocketAddr::parse(GetParam().loopback_any_port); }

    P2PManager make(std::size_t max_sessions = P2PManager::DEFAULT_MAX_SESSIONS) const {
        auto m = P2PManager::create(loopback(), kiv_noise::generate_keypair(), max_sessions);
        if (!m) ADD_FAILURE() << m.error().to_string();
        return std::move(m).value();
    }
    UdpSocket raw() const {
        auto s = UdpSocket::bind(loopback());
        if (!s) ADD_FAILURE() << s.error().text;
        return std::move(s).value();
    }
    static SocketAddr addr(const P2PManager& m) { return *m.local_addr(); }
    static SocketAddr addr(const UdpSocket& s) { return *s.local_addr(); }

    // a connects to b and both run the three handshake datagrams.
    static std::uint64_t handshake(P2PManager& a, P2PManager& b) {
        auto id = a.connect(addr(b));
        EXPECT_TRUE(id.ok());
        EXPECT_EQ(outcome(b), "nothing");
        EXPECT_EQ(outcome(a), "nothing");
        EXPECT_EQ(outcome(b), "nothing");
        EXPECT_TRUE(a.session(*id)->is_established());
        EXPECT_TRUE(b.session(*id)->is_established());
        return *id;
    }
};

// A peer driven by hand over a plain socket, so the test sees every byte.
struct ManualPeer {
    // This owns its socket. session stays empty until accept_from or connect_to fills it, or a
    // test sets it by hand.
    explicit ManualPeer(UdpSocket s) : sock(std::move(s)) {}

    UdpSocket sock;
    std::optional<PeerSession> session;
    std::uint64_t id = 0;

    SocketAddr addr() const { return *sock.local_addr(); }

    // Answers endpoint e's connect as the responder.
    void accept_from(P2PManager& e) {
        // Datagram 1 must be 50 bytes: an 18-byte header with type 0, channel 0 and sequence 0,
        // then a 32-byte payload. Reading message 1 as responder returns message 2. The endpoint's
        // receive must run before message 3 can be read, because that receive is what sends it;
        // message 3 arrives as 82 bytes.
        auto got = e.connect(addr());
        ASSERT_TRUE(got.ok());
        id = *got;
        auto dg1 = raw_recv(sock);
        ASSERT_TRUE(dg1.has_value());
        ASSERT_EQ(dg1->bytes.size(), 50u);
        EXPECT_EQ(Bytes(dg1->bytes.begin(), dg1->bytes.begin() + 18), datagram(0, id, 0, 0, {}));
        session.emplace(*PeerSession::new_responder(id, dg1->from, kiv_noise::generate_keypair()));
        auto m2 = session->read_handshake_message(payload_of(dg1->bytes));
        ASSERT_TRUE(m2.ok() && m2->has_value());
        raw_send(sock, datagram(0, id, 0, 0, **m2), dg1->from);
        ASSERT_EQ(outcome(e), "nothing");
        auto dg3 = raw_recv(sock);
        ASSERT_TRUE(dg3.has_value());
        ASSERT_EQ(dg3->bytes.size(), 82u);
        ASSERT_TRUE(session->read_handshake_message(payload_of(dg3->bytes)).ok());
        ASSERT_TRUE(session->is_established());
    }

    // Starts a session with endpoint e as the initiator, under session id sid.
    void connect_to(P2PManager& e, std::uint64_t sid) {
        // The peer picks the session id and the endpoint takes it as given. Message 2 comes back
        // as 114 bytes, 18 of header and 96 of payload. Reading it yields message 3, and the
        // endpoint's next receive completes its side.
        id = sid;
        SocketAddr to = *e.local_addr();
        session.emplace(*PeerSession::new_initiator(id, to, kiv_noise::generate_keypair()));
        auto m1 = session->write_handshake_message();
        ASSERT_TRUE(m1.ok());
        raw_send(sock, datagram(0, id, 0, 0, *m1), to);
        ASSERT_EQ(outcome(e), "nothing");
        auto dg2 = raw_recv(sock);
        ASSERT_TRUE(dg2.has_value());
        ASSERT_EQ(dg2->bytes.size(), 114u);
        auto m3 = session->read_handshake_message(payload_of(dg2->bytes));
        ASSERT_TRUE(m3.ok() && m3->has_value());
        raw_send(sock, datagram(0, id, 0, 0, **m3), to);
        ASSERT_EQ(outcome(e), "nothing");
        ASSERT_TRUE(e.session(id)->is_established());
    }

    // The peer encrypts with the same channel and sequence number that go into the header, so the
    // endpoint can decrypt using only the header's fields.
    Bytes seal(std::uint8_t channel, std::uint64_t seq, const Bytes& plaintext) {
        return datagram(1, id, channel, seq, *session->encrypt_on_channel(channel, seq, plaintext));
    }
};

TEST_P(Endpoint, TwoEndpointsHandshakeAndExchangeFrames) {
    P2PManager a = make();
    P2PManager b = make();
    auto id = a.connect(addr(b));
    ASSERT_TRUE(id.ok());
    EXPECT_EQ(*a.connect(addr(b)), *id);
    // A send fails with this text until the handshake is done, even though the session already
    // exists.
    EXPECT_EQ(error_text(a.send_on_channel(*id, ChannelType::CONTROL, Bytes{1})), "Handshake not complete");

    EXPECT_EQ(outcome(b), "nothing");
    const PeerSession* bs = b.session(*id);
    ASSERT_NE(bs, nullptr);
    EXPECT_EQ(bs->role(), Role::Responder);
    EXPECT_FALSE(bs->is_established());
    EXPECT_EQ(bs->peer_addr(), addr(a));
    // On the responder, connect to a known address returns the session the other side started
    // instead of opening a new one.
    EXPECT_EQ(*b.connect(addr(a)), *id);

    EXPECT_EQ(outcome(a), "nothing");
    EXPECT_TRUE(a.session(*id)->is_established());
    EXPECT_EQ(outcome(b), "nothing");
    EXPECT_TRUE(b.session(*id)->is_established());

    // BULK_DATA is carried on channel 1 and plain send on channel 0, as the channel_id checks
    // below show.
    KivSkillFrame frame{1, 1, {'a', 'b', 'c'}};
    ASSERT_TRUE(a.send_kivskill_frame_on_channel(*id, ChannelType::BULK_DATA, frame).ok());
    ReceivedMessage m = expect_message(b);
    EXPECT_EQ(m.session_id, *id);
    EXPECT_EQ(m.channel_id, 1);
    EXPECT_EQ(m.peer, addr(a));
    EXPECT_TRUE(m.is_kivskill_frame());
    auto f = m.as_kivskill_frame();
    ASSERT_TRUE(f.ok());
    EXPECT_EQ(*f, frame);

    ASSERT_TRUE(b.send(*id, Bytes{'p', 'o', 'n', 'g'}).ok());
    auto r = a.recv();
    ASSERT_TRUE(r.ok() && r->has_value());
    EXPECT_EQ((*r)->data, (Bytes{'p', 'o', 'n', 'g'}));
    EXPECT_EQ((*r)->channel_id, 0);
    EXPECT_EQ((*r)->peer, addr(b));
    EXPECT_FALSE((*r)->is_kivskill_frame());
    // Data sent with plain send is not a frame, so parsing it as one fails.
    EXPECT_EQ(error_text((*r)->as_kivskill_frame()), "Wire format error: payload length exceeds buffer");

    ASSERT_TRUE(b.send_kivskill_frame(*id, KivSkillFrame{2, 3, {}}).ok());
    EXPECT_EQ(*expect_message(a).as_kivskill_frame(), (KivSkillFrame{2, 3, {}}));
    EXPECT_EQ(a.session_count(), 1u);
    EXPECT_EQ(b.session_count(), 1u);
}

TEST_P(Endpoint, WhatGoesOnTheWire) {
    P2PManager e = make();
    ManualPeer p{raw()};
    p.accept_from(e);
    // A second connect to the same address sends nothing.
    EXPECT_EQ(*e.connect(p.addr()), p.id);
    // The quiet wait shows that the repeated connect sent nothing.
    EXPECT_FALSE(raw_recv(p.sock, kQuiet).has_value());

    // Each data datagram carries type 1, the session id, the channel and the sequence number,
    // followed by ciphertext 16 bytes longer than the plaintext. The peer decrypts using the
    // header's channel and sequence number.
    auto expect_data = [&](std::uint8_t channel, std::uint64_t seq, const Bytes& plaintext) {
        auto dg = raw_recv(p.sock);
        ASSERT_TRUE(dg.has_value());
        EXPECT_EQ(dg->bytes[0], 1);
        EXPECT_EQ(read_be64(dg->bytes, 1), p.id);
        EXPECT_EQ(dg->bytes[9], channel);
        EXPECT_EQ(read_be64(dg->bytes, 10), seq);
        EXPECT_EQ(dg->bytes.size(), 18 + plaintext.size() + 16);
        auto pt = p.session->decrypt_on_channel(channel, seq, payload_of(dg->bytes));
        ASSERT_TRUE(pt.ok());
        EXPECT_EQ(*pt, plaintext);
    };
    // Each channel counts from 0 on its own: BULK_DATA uses 0, 1 and 2 here, and CONTROL then
    // starts again at 0.
    for (std::uint8_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(e.send_on_channel(p.id, ChannelType::BULK_DATA, Bytes{i}).ok());
        expect_data(1, i, Bytes{i});
    }
    ASSERT_TRUE(e.send_on_channel(p.id, ChannelType::CONTROL, Bytes{9}).ok());
    expect_data(0, 0, Bytes{9});

    // Failures after the number is drawn still use it up.
    EXPECT_EQ(error_text(e.send_on_channel(p.id, ChannelType::BULK_DATA, Bytes(70000))), "Noise error: input error");
    EXPECT_EQ(error_text(e.send_on_channel(p.id, ChannelType::BULK_DATA, Bytes(65508))),
              "IO error: Message too long (os error 90)");
    // The largest frame that arrives whole fills the 1500-byte receive buffer.
    Bytes biggest(1466, 0x5a);
    ASSERT_TRUE(e.send_on_channel(p.id, ChannelType::BULK_DATA, biggest).ok());
    // After the two failures the next number is 5. 1466 + 16 + 18 = 1500 bytes exactly.
    expect_data(1, 5, biggest);

    EXPECT_EQ(error_text(e.send_on_channel(p.id + 1, ChannelType::CONTROL, Bytes{1})), "No such session");
}

TEST_P(Endpoint, AcceptsAHandDrivenInitiator) {
    P2PManager e = make();
    ManualPeer p{raw()};
    // A connect to the peer's address afterwards returns this id, so the endpoint stores the
    // address of a session it accepted.
    p.connect_to(e, 0);  // session id 0 is as good as any
    EXPECT_EQ(e.session(0)->role(), Role::Responder);
    EXPECT_EQ(*e.connect(p.addr()), 0u);
    ASSERT_TRUE(e.send_on_channel(0, ChannelType::SYSTEM, Bytes{'x'}).ok());
    auto dg = raw_recv(p.sock);
    ASSERT_TRUE(dg.has_value());
    // SYSTEM is carried on channel 4.
    EXPECT_EQ(*p.session->decrypt_on_channel(4, 0, payload_of(dg->bytes)), Bytes{'x'});
    // A 51-byte datagram 1 (a payload byte after the key) is accepted too.
    UdpSocket other = raw();
    // The 33-byte payload is the 32 key bytes plus one zero byte. The endpoint still answers with
    // a full 114-byte message 2.
    Bytes m1(33, 0);
    auto kp = kiv_noise::generate_keypair();
    std::copy(kp.public_key.begin(), kp.public_key.end(), m1.begin());
    raw_send(other, datagram(0, 77, 0, 0, m1), addr(e));
    EXPECT_EQ(outcome(e), "nothing");
    auto dg2 = raw_recv(other);
    ASSERT_TRUE(dg2.has_value());
    EXPECT_EQ(dg2->bytes.size(), 114u);
}

// Every check of recv_timeout, in order, each with its exact text; none of
// them disturbs the sessions the endpoint already holds.
TEST_P(Endpoint, HostileDatagramsGetTheirErrors) {
    P2PManager a = make();
    P2PManager b = make();
    const std::uint64_t x = handshake(a, b);
    ManualPeer p{raw()};
    p.connect_to(b, x ^ 0x5555);
    const std::uint64_t y = p.id;
    UdpSocket r = raw();
    // A value is searched for that is neither session's id, so the "unknown" cases really hit no
    // session.
    std::uint64_t unknown = x ^ y ^ 0xdead;
    while (b.session(unknown) != nullptr) ++unknown;
    // The header is full length, so only the type byte can cause a rejection.
    Bytes type2(18, 0);
    type2[0] = 2;
    Bytes type255(100, 0x11);
    type255[0] = 255;
    const std::uint64_t low56 = k2To56 - 1;
    // The key followed by 1025 payload bytes, one past the 1024 named in the row below.
    Bytes m1_big(32 + 1025, 0);
    auto kp = kiv_noise::generate_keypair();
    std::copy(kp.public_key.begin(), kp.public_key.end(), m1_big.begin());

    struct Case {
        const char* what;
        UdpSocket* from;
        Bytes bytes;
        const char* text;
    };
    // These rows show the order of checks. Length comes before type, and session lookup comes
    // before decryption. A 15-byte ciphertext, shorter than the 16-byte tag, is rejected before
    // the reserved nonce on channel 255, sequence 2^56 − 1, is looked at. A handshake from the
    // wrong address is turned away before its state is read. Datagrams over the 1500-byte receive
    // buffer fail on receive.
    const Case cases[] = {
        {"empty", &r, {}, "Wire format error: buffer too small for header decode"},
        {"17 bytes", &r, Bytes(17, 1), "Wire format error: buffer too small for header decode"},
        {"type 2", &r, type2, "Wire format error: invalid msg_type"},
        {"type 255", &r, type255, "Wire format error: invalid msg_type"},
        {"data, unknown session", &r, datagram(1, unknown, 0, 0, {}), "No such session"},
        {"data, short ciphertext", &r, datagram(1, x, 0, 0, Bytes(15)), "Noise error: decrypt error"},
        {"data, another session's key", &r, datagram(1, x, 0, 0, payload_of(p.seal(0, 0, Bytes{1, 2}))),
         "Noise error: decrypt error"},
        {"data, reserved nonce", &r, datagram(1, x, 255, low56, Bytes(32)), "Noise error: state error: Exhausted"},
        {"data, reserved nonce, short ciphertext", &r, datagram(1, x, 255, low56, Bytes(15)),
         "Noise error: decrypt error"},
        {"handshake, known session, other address", &r, datagram(0, x, 0, 0, Bytes(32)),
         "Handshake packet from unexpected address"},
        {"handshake, established session", &p.sock, datagram(0, y, 0, 0, Bytes(64)), "Handshake not complete"},
        {"handshake, new session, short", &r, datagram(0, unknown, 0, 0, Bytes(31)), "Noise error: input error"},
        {"handshake, new session, low-order key", &r, datagram(0, unknown, 0, 0, Bytes(32, 0)),
         "Noise error: diffie-hellman error"},
        {"handshake, new session, payload over 1024", &r, datagram(0, unknown, 0, 0, m1_big),
         "Noise error: decrypt error"},
        {"1501 bytes", &r, Bytes(1501, 1), "IO error: Message too long (os error 90)"},
        {"65507 bytes", &r, Bytes(65507, 0), "IO error: Message too long (os error 90)"},
    };
    // Each row sends one datagram and runs one receive step, so every text belongs to that row
    // alone.
    for (const auto& c : cases) {
        raw_send(*c.from, c.bytes, addr(b));
        EXPECT_EQ(outcome(b), c.text) << c.what;
    }
    // The endpoint answers none of the errors, so the stranger socket gets nothing back.
    EXPECT_FALSE(raw_recv(r, kQuiet).has_value()) << "an error was answered";
    // Both sessions remain, and the unknown id's failed handshakes left no entry behind.
    EXPECT_EQ(b.session_count(), 2u);
    EXPECT_EQ(b.session(unknown), nullptr);

    // Both sessions still work in both directions. Channel 2 from the peer works without having
    // been set up. b's first CONTROL send to the peer uses sequence 0.
    ASSERT_TRUE(a.send_on_channel(x, ChannelType::CONTROL, Bytes{'a'}).ok());
    EXPECT_EQ(expect_message(b).data, Bytes{'a'});
    raw_send(p.sock, p.seal(2, 0, Bytes{'p'}), addr(b));
    ReceivedMessage m = expect_message(b);
    EXPECT_EQ(m.data, Bytes{'p'});
    EXPECT_EQ(m.session_id, y);
    ASSERT_TRUE(b.send_on_channel(y, ChannelType::CONTROL, Bytes{'b'}).ok());
    auto dg = raw_recv(p.sock);
    ASSERT_TRUE(dg.has_value());
    EXPECT_EQ(*p.session->decrypt_on_channel(0, 0, payload_of(dg->bytes)), Bytes{'b'});
}

TEST_P(Endpoint, ReplayedAndForgedHandshakeMessagesDoNotSpoilAHandshake) {
    // Responder side: a replayed message 1 and a forged message 3.
    P2PManager b = make();
    ManualPeer p{raw()};
    p.id = 4242;
    p.session.emplace(*PeerSession::new_initiator(p.id, addr(b), kiv_noise::generate_keypair()));
    // The first datagram is kept so it can be replayed byte for byte after the endpoint has
    // answered it.
    Bytes dg1 = datagram(0, p.id, 0, 0, *p.session->write_handshake_message());
    raw_send(p.sock, dg1, addr(b));
    EXPECT_EQ(outcome(b), "nothing");
    auto dg2 = raw_recv(p.sock);
    ASSERT_TRUE(dg2.has_value());
    // The responder has already read message 1, so a second copy fails and is not answered.
    raw_send(p.sock, dg1, addr(b));
    EXPECT_EQ(outcome(b), "Noise error: input error");
    raw_send(p.sock, datagram(0, p.id, 0, 0, Bytes(64, 0x33)), addr(b));
    EXPECT_EQ(outcome(b), "Noise error: decrypt error");
    // Neither the replay nor the forgery made the endpoint send anything.
    EXPECT_FALSE(raw_recv(p.sock, kQuiet).has_value());
    Bytes dg3 = datagram(0, p.id, 0, 0, **p.session->read_handshake_message(payload_of(dg2->bytes)));
    // Message 3 with its static key whole and its payload tag cut short.
    raw_send(p.sock, Bytes(dg3.begin(), dg3.begin() + 18 + 50), addr(b));
    EXPECT_EQ(outcome(b), "Noise error: decrypt error");
    // The real message 3 still completes the handshake, so the failed attempts left the
    // responder's state usable.
    raw_send(p.sock, dg3, addr(b));
    EXPECT_EQ(outcome(b), "nothing");
    EXPECT_TRUE(b.session(p.id)->is_established());
    // Once the session is established, a further handshake datagram is turned away with this text.
    raw_send(p.sock, dg3, addr(b));
    EXPECT_EQ(outcome(b), "Handshake not complete");

    // Initiator side: a forged message 2 from the right address, then the real one.
    P2PManager a = make();
    ManualPeer q{raw()};
    auto id = a.connect(q.addr());
    ASSERT_TRUE(id.ok());
    auto got1 = raw_recv(q.sock);
    ASSERT_TRUE(got1.has_value());
    q.id = *id;
    q.session.emplace(*PeerSession::new_responder(q.id, got1->from, kiv_noise::generate_keypair()));
    Bytes m2 = **q.session->read_handshake_message(payload_of(got1->bytes));
    Bytes forged = m2;
    // One bit is flipped past the first 32 bytes of message 2, which makes the initiator's
    // decryption fail.
    forged[50] ^= 1;
    raw_send(q.sock, datagram(0, q.id, 0, 0, forged), got1->from);
    EXPECT_EQ(outcome(a), "Noise error: decrypt error");
    EXPECT_FALSE(a.session(q.id)->is_established());
    // The initiator stays unestablished after the forgery and accepts the genuine message 2
    // afterwards.
    raw_send(q.sock, datagram(0, q.id, 0, 0, m2), got1->from);
    EXPECT_EQ(outcome(a), "nothing");
    EXPECT_TRUE(a.session(q.id)->is_established());
}

// A key pair whose stored public half was edited or damaged: the private key
// is the endpoint's key, and the public key it makes is the one the peer must
// be sent, or every handshake fails on whichever side checks it.
TEST_P(Endpoint, AStoredPublicHalfThatIsNotThePrivateKeysDoesNotSpoilTheHandshake) {
    struct Case {
        const char* name;
        bool initiator_half_replaced;
        bool responder_half_replaced;
    };
    const Case cases[] = {
        {"initiator's", true, false},
        {"responder's", false, true},
        {"both", true, true},
    };
    // The public half is swapped for the public key of an unrelated pair, while the private key is
    // kept.
    auto key_pair = [](bool public_half_replaced) {
        kiv_noise::Keypair kp = kiv_noise::generate_keypair();
        if (public_half_replaced) kp.public_key = kiv_noise::generate_keypair().public_key;
        return kp;
    };
    // A failed row ends only itself.
    auto run = [&](const Case& c) {
        // P2PManager::create is called directly here, so the edited key pair reaches the endpoint.
        auto a = P2PManager::create(loopback(), key_pair(c.initiator_half_replaced));
        auto b = P2PManager::create(loopback(), key_pair(c.responder_half_replaced));
        ASSERT_TRUE(a.ok() && b.ok());
        const std::uint64_t id = handshake(*a, *b);
        ASSERT_TRUE(a->send(id, Bytes{'a'}).ok());
        EXPECT_EQ(expect_message(*b).data, Bytes{'a'});
        ASSERT_TRUE(b->send(id, Bytes{'b'}).ok());
        EXPECT_EQ(expect_message(*a).data, Bytes{'b'});
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        run(c);
    }
}

TEST_P(Endpoint, DataBeforeTheHandshakeEndsIsDroppedQuietly) {
    P2PManager a = make();
    P2PManager b = make();
    auto id = a.connect(addr(b));
    ASSERT_TRUE(id.ok());
    EXPECT_EQ(outcome(b), "nothing");
    UdpSocket r = raw();
    // This datagram reaches b while it is still a responder waiting for message 3.
    raw_send(r, datagram(1, *id, 0, 0, Bytes(40, 7)), addr(b));
    EXPECT_EQ(outcome(b), "nothing");
    // The early data gets no error and no reply. The handshake then completes as usual below.
    EXPECT_FALSE(raw_recv(r, kQuiet).has_value());
    EXPECT_EQ(outcome(a), "nothing");
    EXPECT_EQ(outcome(b), "nothing");
    EXPECT_TRUE(b.session(*id)->is_established());
}

TEST_P(Endpoint, DataIsCheckedByKeyNotBySourceOrOrder) {
    P2PManager b = make();
    ManualPeer p{raw()};
    p.connect_to(b, 99);
    UdpSocket r = raw();
    Bytes dg = p.seal(7, 3, Bytes{'d'});
    for (int twice = 0; twice < 2; ++twice) {
        // The same sealed datagram is sent twice from a stranger socket, and both copies are
        // delivered. The reported peer is the session's stored address, not the sender's.
        raw_send(r, dg, addr(b));
        ReceivedMessage m = expect_message(b);
        EXPECT_EQ(m.data, Bytes{'d'});
        EXPECT_EQ(m.peer, p.addr());
        EXPECT_EQ(m.channel_id, 7);
    }
    // A receive never creates a channel.
    EXPECT_EQ(b.session(99)->channels().get(7), nullptr);

    // On a channel that exists the sequence number is recorded before decryption.
    ASSERT_TRUE(b.send_on_channel(99, ChannelType::BULK_DATA, Bytes{1}).ok());
    // Twenty bytes that do not decrypt still set the channel's last received number to 42.
    raw_send(r, datagram(1, 99, 1, 42, Bytes(20)), addr(b));
    EXPECT_EQ(outcome(b), "Noise error: decrypt error");
    EXPECT_EQ(b.session(99)->channels().get(1)->last_recv_seq(), 42u);
    // A lower number, 5, is then accepted and replaces 42, so no ordering is enforced.
    raw_send(p.sock, p.seal(1, 5, Bytes{'e'}), addr(b));
    EXPECT_EQ(expect_message(b).data, Bytes{'e'});
    EXPECT_EQ(b.session(99)->channels().get(1)->last_recv_seq(), 5u);
}

TEST_P(Endpoint, TimeoutsAndOversizeDatagrams) {
    P2PManager a = make();
    P2PManager b = make();
    const std::uint64_t id = handshake(a, b);
    // Each call waits for its own time-out, whatever the call before it used.
    auto quiet_wait = [&] {
        // Elapsed time is measured on the monotonic clock. 5 ms of slack allows for timer
        // rounding, and the 1 s bound catches a wait that ignored the timeout.
        auto t0 = kiv_base::mono_now();
        EXPECT_EQ(outcome(b, kQuiet), "nothing");
        auto waited = kiv_base::mono_now() - t0;
        EXPECT_GE(waited, kQuiet - 5ms);
        EXPECT_LT(waited, 1s);
    };
    quiet_wait();
    // A zero timeout is refused each time. The quiet wait that follows shows the refusal did not
    // leave a bad timeout in place.
    EXPECT_EQ(outcome(b, 0us), "IO error: cannot set a 0 duration timeout");
    EXPECT_EQ(outcome(b, 0us), "IO error: cannot set a 0 duration timeout");
    quiet_wait();
    ASSERT_TRUE(a.send_on_channel(id, ChannelType::CONTROL, Bytes{1}).ok());
    EXPECT_EQ(expect_message(b).data, Bytes{1});  // waits up to 2 s
    quiet_wait();

    // 1467 + 16 + 18 = 1501 bytes. The send works, but the receive fails because the datagram is
    // one byte over the 1500-byte buffer. 1466 bytes fits exactly.
    ASSERT_TRUE(a.send_on_channel(id, ChannelType::CONTROL, Bytes(1467, 1)).ok());
    EXPECT_EQ(outcome(b), "IO error: Message too long (os error 90)");
    ASSERT_TRUE(a.send_on_channel(id, ChannelType::CONTROL, Bytes(1466, 2)).ok());
    EXPECT_EQ(expect_message(b).data, Bytes(1466, 2));
}

TEST_P(Endpoint, ChannelSequenceNumbersRunOut) {
    P2PManager a = make();
    P2PManager b = make();
    const std::uint64_t id = handshake(a, b);
    ChannelManager& channels = a.session(id)->channels();

    // Starting at the last number, one send succeeds. The next one fails and leaves the counter at
    // 2^56 without advancing it.
    channels.get_or_create(1, ChannelType::BULK_DATA).set_next_seq(k2To56 - 1);
    ASSERT_TRUE(a.send_on_channel(id, ChannelType::BULK_DATA, Bytes{'z'}).ok());
    EXPECT_EQ(expect_message(b).data, Bytes{'z'});
    EXPECT_EQ(error_text(a.send_on_channel(id, ChannelType::BULK_DATA, Bytes{'z'})),
              "channel sequence numbers exhausted");
    EXPECT_EQ(channels.get(1)->peek_next_seq(), k2To56);

    // On channel 255 the last number is the framework's reserved nonce.
    channels.get_or_create(255, ChannelType::EXTENSION(255)).set_next_seq(k2To56 - 1);
    EXPECT_EQ(error_text(a.send_on_channel(id, ChannelType::EXTENSION(255), Bytes{'z'})),
              "Noise error: state error: Exhausted");
    EXPECT_EQ(error_text(a.send_on_channel(id, ChannelType::EXTENSION(255), Bytes{'z'})),
              "channel sequence numbers exhausted");
    // Other channels go on.
    ASSERT_TRUE(a.send_on_channel(id, ChannelType::CONTROL, Bytes{'c'}).ok());
    EXPECT_EQ(expect_message(b).data, Bytes{'c'});
}

// This gives a valid 50-byte message 1 for any id, with a fresh key each time.
Bytes message1_for(std::uint64_t id) {
    auto kp = kiv_noise::generate_keypair();
    return datagram(0, id, 0, 0, Bytes(kp.public_key.begin(), kp.public_key.end()));
}

// With room for 2 sessions, two connects to silent sockets fill the table with unfinished
// initiator sessions. A third connect fails. A connect to an address already in the table still
// returns its id.
TEST_P(Endpoint, FullTableWithNothingToGiveUpDropsNewHandshakes) {
    P2PManager e = make(2);
    UdpSocket r1 = raw(), r2 = raw(), r3 = raw(), injector = raw();
    ASSERT_TRUE(e.connect(addr(r1)).ok());
    ASSERT_TRUE(e.connect(addr(r2)).ok());
    EXPECT_EQ(error_text(e.connect(addr(r3))), "session table full");
    EXPECT_EQ(*e.connect(addr(r1)), *e.session_for_addr(addr(r1)));

    // The table is full and neither entry is given up, so an incoming message 1 is dropped with no
    // reply and no entry.
    raw_send(injector, message1_for(12345), addr(e));
    EXPECT_EQ(outcome(e), "nothing");
    EXPECT_FALSE(raw_recv(injector, kQuiet).has_value());
    EXPECT_EQ(e.session_count(), 2u);
    EXPECT_EQ(e.session(12345), nullptr);
}

TEST_P(Endpoint, FullTableGivesUpTheOldestUnfinishedResponder) {
    P2PManager e = make(3);
    ManualPeer p{raw()};
    p.connect_to(e, 10);  // established: never given up
    UdpSocket r1 = raw(), r2 = raw();
    // Sessions 101 and 102 are unfinished responders beside the established session 10. The table
    // is now full at 3.
    for (std::uint64_t id : {101, 102}) {  // both from r1; the address now names 102
        raw_send(r1, message1_for(id), addr(e));
        EXPECT_EQ(outcome(e), "nothing");
        EXPECT_TRUE(raw_recv(r1).has_value());
    }
    ASSERT_EQ(e.session_count(), 3u);
    EXPECT_EQ(*e.session_for_addr(addr(r1)), 102u);

    // Message 103 pushes out 101, the oldest unfinished responder. The address entry for r1 stays
    // with 102.
    raw_send(r2, message1_for(103), addr(e));
    EXPECT_EQ(outcome(e), "nothing");
    EXPECT_TRUE(raw_recv(r2).has_value()) << "message 1 is answered as usual";
    EXPECT_EQ(e.session_count(), 3u);
    EXPECT_EQ(e.session(101), nullptr);
    EXPECT_NE(e.session(102), nullptr);
    EXPECT_NE(e.session(103), nullptr);
    EXPECT_EQ(*e.session_for_addr(addr(r1)), 102u);

    // Message 104 pushes out 102 and removes r1's address entry with it. r2's entry moves from 103
    // to 104.
    raw_send(r2, message1_for(104), addr(e));
    EXPECT_EQ(outcome(e), "nothing");
    EXPECT_EQ(e.session(102), nullptr);
    EXPECT_FALSE(e.session_for_addr(addr(r1)).has_value());
    EXPECT_EQ(*e.session_for_addr(addr(r2)), 104u);

    ASSERT_NE(e.session(10), nullptr);
    raw_send(p.sock, p.seal(0, 0, Bytes{'k'}), addr(e));
    EXPECT_EQ(expect_message(e).data, Bytes{'k'});
    // A new connect does not push anything out. With 10, 103 and 104 present, it fails.
    EXPECT_EQ(error_text(e.connect(addr(raw()))), "session table full");
}

// An IPv4 socket cannot send to an IPv6 address: connect fails with the
// send's error and keeps nothing.
TEST(EndpointConnect, FailedFirstSendStoresNothing) {
    // The connect fails on its first send and adds no session and no address entry.
    auto e = P2PManager::create(*SocketAddr::parse("127.0.0.1:0"), kiv_noise::generate_keypair());
    ASSERT_TRUE(e.ok());
    const SocketAddr v6 = *SocketAddr::parse("[::1]:9");
    EXPECT_EQ(error_text(e->connect(v6)), "IO error: Address family not supported by protocol (os error 97)");
    EXPECT_EQ(e->session_count(), 0u);
    EXPECT_FALSE(e->session_for_addr(v6).has_value());
}

// An endpoint bound to the IPv6 wildcard, which also serves IPv4, that has
// sent message 1 to an IPv4 peer on a plain socket. The peer's datagrams reach
// the endpoint from the IPv4-mapped form of the peer's address.
class EndpointDualStack : public ::testing::Test {
protected:
    // The fixture's members are built before SetUp runs, so SetUp only checks them. The endpoint
    // then connects to the IPv4 peer. dg1->from is the endpoint's address as the peer sees it.
    void SetUp() override {
        ASSERT_TRUE(e.ok()) << e.error().to_string();
        ASSERT_TRUE(peer_sock.ok()) << peer_sock.error().text;
        peer = *peer_sock->local_addr();
        auto id = e->connect(peer);
        ASSERT_TRUE(id.ok()) << id.error().to_string();
        first = *id;
        dg1 = raw_recv(*peer_sock);
        ASSERT_TRUE(dg1.has_value());
    }

    // The endpoint's port on the host of host_any_port ("127.0.0.1:0").
    SocketAddr endpoint_at(const char* host_any_port) const {
        SocketAddr a = *SocketAddr::parse(host_any_port);
        a.set_port(e->local_addr()->port());
        return a;
    }

    Result<P2PManager> e = P2PManager::create(*SocketAddr::parse("[::]:0"), kiv_noise::generate_keypair());
    kiv_base::Result<UdpSocket, kiv_base::IoError> peer_sock = UdpSocket::bind(*SocketAddr::parse("127.0.0.1:0"));
    SocketAddr peer;
    std::uint64_t first = 0;
    std::optional<RawDatagram> dg1;
};

// The peer's message 2 from the mapped form comes from the peer, and the
// session keeps the address as given. Another port of the host, or the peer's
// port on another host, is still a stranger, even with the peer's own valid
// message 2.
TEST_F(EndpointDualStack, AnIpv4PeerAnswersFromTheMappedFormOfItsAddress) {
    auto responder = PeerSession::new_responder(first, dg1->from, kiv_noise::generate_keypair());
    ASSERT_TRUE(responder.ok());
    auto m2 = responder->read_handshake_message(payload_of(dg1->bytes));
    ASSERT_TRUE(m2.ok() && m2->has_value());
    const Bytes dg2 = datagram(0, first, 0, 0, **m2);

    SocketAddr other_host = *SocketAddr::parse("[::1]:0");
    other_host.set_port(peer.port());
    struct Stranger {
        const char* what;
        SocketAddr bind;
        const char* to;
    };
    const Stranger strangers[] = {
        {"another port", *SocketAddr::parse("127.0.0.1:0"), "127.0.0.1:0"},
        {"another host, the peer's port", other_host, "[::1]:0"},
    };
    // A stranger that sends the peer's own valid message 2 from another port, or from the peer's
    // port on another host, is rejected. The session stays unfinished.
    for (const Stranger& st : strangers) {
        auto sock = UdpSocket::bind(st.bind);
        ASSERT_TRUE(sock.ok()) << st.what << ": " << sock.error().text;
        raw_send(*sock, dg2, endpoint_at(st.to));
        EXPECT_EQ(outcome(*e), "Handshake packet from unexpected address") << st.what;
        EXPECT_FALSE(e->session(first)->is_established()) << st.what;
    }

    raw_send(*peer_sock, dg2, dg1->from);
    EXPECT_EQ(outcome(*e), "nothing");
    ASSERT_TRUE(e->session(first)->is_established());
    // The session keeps the plain IPv4 address that connect was given, not the mapped form it saw.
    EXPECT_EQ(e->session(first)->peer_addr().to_string(), "127.0.0.1:" + std::to_string(peer.port()));
    auto dg3 = raw_recv(*peer_sock);
    ASSERT_TRUE(dg3.has_value());
    EXPECT_EQ(dg3->bytes.size(), 82u);
}

// The address lookup treats the two forms as one peer too: a handshake the
// IPv4 peer starts later, seen from the mapped form, takes over the entry that
// connect made for the IPv4 address, as a later session for one address does.
TEST_F(EndpointDualStack, ANewHandshakeFromTheMappedFormTakesOverTheIpv4Entry) {
    // A new id for the peer's own handshake, different from first.
    const std::uint64_t later = first ^ 1;
    const SocketAddr e_v4 = endpoint_at("127.0.0.1:0");
    auto initiator = PeerSession::new_initiator(later, e_v4, kiv_noise::generate_keypair());
    ASSERT_TRUE(initiator.ok());
    raw_send(*peer_sock, datagram(0, later, 0, 0, *initiator->write_handshake_message()), e_v4);
    EXPECT_EQ(outcome(*e), "nothing");
    ASSERT_TRUE(raw_recv(*peer_sock).has_value());
    ASSERT_NE(e->session(later), nullptr);
    // A session started from the peer is stored under the mapped form, because that is the address
    // its datagrams came from.
    EXPECT_EQ(e->session(later)->peer_addr().to_string(), "[::ffff:127.0.0.1]:" + std::to_string(peer.port()));

    // Looking up either form finds the later session. A connect to the IPv4 address returns it
    // without sending anything. The first session remains, which makes 2.
    EXPECT_EQ(e->session_for_addr(peer), later);
    EXPECT_EQ(e->session_for_addr(e->session(later)->peer_addr()), later);
    EXPECT_EQ(*e->connect(peer), later);
    EXPECT_FALSE(raw_recv(*peer_sock, kQuiet).has_value());
    EXPECT_EQ(e->session_count(), 2u);
}

TEST(EndpointCreate, BindFailureIsAnIoError) {
    auto first = P2PManager::create(*SocketAddr::parse("127.0.0.1:0"), kiv_noise::generate_keypair());
    ASSERT_TRUE(first.ok());
    auto second = P2PManager::create(*first->local_addr(), kiv_noise::generate_keypair());
    ASSERT_FALSE(second.ok());
    // Binding to an address already in use gives this IO error text.
    EXPECT_EQ(second.error().to_string(), "IO error: Address already in use (os error 98)");
}

INSTANTIATE_TEST_SUITE_P(Loopback, Endpoint,
                         ::testing::Values(Family{"IPv4", "127.0.0.1:0"}, Family{"IPv6", "[::1]:0"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
