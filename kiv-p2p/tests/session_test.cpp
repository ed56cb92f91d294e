/*
 * Drives pairs of PeerSession objects through a three-message XX handshake and then through
 * channel-keyed transport encryption, checking message sizes, exact error texts and what a failure
 * leaves behind. The Handshaken fixture builds an initiator and a responder with one session id
 * and runs the whole exchange in its constructor, so each test starts from two established
 * sessions whose transport keys match. Handshake calls must alternate. The initiator writes
 * message 1, the responder reads it and returns message 2, the initiator reads that and returns
 * message 3, and the responder reads message 3 and returns nothing. Transport calls take a channel
 * and a sequence number, and a ciphertext can be opened more than once.
 */
#include "kiv_p2p/session.h"

#include <gtest/gtest.h>

namespace {

using namespace kiv_p2p;
using Bytes = std::vector<std::uint8_t>;

// Dereferences the parse result without a check, so only well-formed address text may be passed.
kiv_base::SocketAddr addr(const char* text) { return *kiv_base::SocketAddr::parse(text); }

template <typename T>
std::string error_text(const Result<T>& r) {
    // Reduces a result to one comparable string, "ok" on success and the error's display text
    // otherwise, so assertions can match exact messages.
    return r.ok() ? std::string("ok") : r.error().to_string();
}

struct Handshaken {
    // Both sessions use session id 42, and each gets its own freshly generated static keypair.
    PeerSession init = *PeerSession::new_initiator(42, addr("127.0.0.1:1001"), kiv_noise::generate_keypair());
    PeerSession resp = *PeerSession::new_responder(42, addr("127.0.0.1:1002"), kiv_noise::generate_keypair());
    // Byte lengths of messages 1, 2 and 3, read back by XxHandshakeMessageSizesAndRoles.
    std::size_t sizes[3] = {};

    Handshaken() {
        auto m1 = init.write_handshake_message();
        EXPECT_TRUE(m1.ok());
        sizes[0] = m1->size();
        auto m2 = resp.read_handshake_message(*m1);
        // read_handshake_message returns an optional reply inside the result, and the responder
        // must have one to send back here.
        EXPECT_TRUE(m2.ok() && m2->has_value());
        sizes[1] = (*m2)->size();
        // The responder is not established after sending message 2; it becomes established only
        // once it has read message 3.
        EXPECT_FALSE(resp.is_established());
        auto m3 = init.read_handshake_message(**m2);
        EXPECT_TRUE(m3.ok() && m3->has_value());
        sizes[2] = (*m3)->size();
        EXPECT_TRUE(init.is_established());  // before message 3 has even been delivered
        // Reading message 3 yields an empty optional: the handshake ends with nothing further to
        // send.
        auto none = resp.read_handshake_message(**m3);
        EXPECT_TRUE(none.ok() && !none->has_value());
    }
};

TEST(PeerSession, XxHandshakeMessageSizesAndRoles) {
    Handshaken h;
    // 32 bytes is the bare ephemeral key. 96 is that key, plus the encrypted static key (32 bytes
    // and a 16-byte tag), plus the 16-byte tag of an empty payload. 64 is the encrypted static key
    // plus the empty payload's tag.
    EXPECT_EQ(h.sizes[0], 32u);
    EXPECT_EQ(h.sizes[1], 96u);
    EXPECT_EQ(h.sizes[2], 64u);
    EXPECT_TRUE(h.resp.is_established());
    EXPECT_EQ(h.init.role(), Role::Initiator);
    EXPECT_EQ(h.resp.role(), Role::Responder);
    // After the handshake only channel 0 is listed as active.
    EXPECT_EQ(h.init.channels().active_channels(), std::vector<std::uint8_t>{0});
}

TEST(PeerSession, NonceSeparatesChannelsAndWrapsAt2To56) {
    Handshaken h;
    const Bytes msg = {'p', 'i', 'n', 'g'};
    // Both calls use sequence number 0 on different channels; the channel enters the nonce, so the
    // two ciphertexts differ.
    auto c0 = h.init.encrypt_on_channel(0, 0, msg);
    auto c1 = h.init.encrypt_on_channel(1, 0, msg);
    ASSERT_TRUE(c0.ok() && c1.ok());
    // The ciphertext is the plaintext plus a 16-byte authentication tag.
    EXPECT_EQ(c0->size(), msg.size() + 16);
    EXPECT_NE(*c0, *c1);
    // The same ciphertext opens twice with the same channel and sequence number.
    for (int twice = 0; twice < 2; ++twice) {
        auto p = h.resp.decrypt_on_channel(0, 0, *c0);
        ASSERT_TRUE(p.ok());
        EXPECT_EQ(*p, msg);
    }
    // A mismatched channel or sequence number gives a different nonce, so the tag check fails.
    EXPECT_EQ(error_text(h.resp.decrypt_on_channel(1, 0, *c0)), "Noise error: decrypt error");
    EXPECT_EQ(error_text(h.resp.decrypt_on_channel(0, 1, *c0)), "Noise error: decrypt error");
    // Only the low 56 bits of the sequence number count.
    const std::uint64_t s = 12345;
    auto a = h.init.encrypt_on_channel(3, s, msg);
    // Adding 2^56 changes only bits above the low 56, which the nonce drops, so a and b come out
    // byte for byte equal.
    auto b = h.init.encrypt_on_channel(3, s + (std::uint64_t{1} << 56), msg);
    EXPECT_EQ(*a, *b);
    // Worked example: channel 0xab fills the top byte and the sequence number's top byte 0xff is
    // dropped, which leaves 0xab00000000000001.
    EXPECT_EQ(PeerSession::transport_nonce(0xab, 0xff00'0000'0000'0001ull), 0xab00'0000'0000'0001ull);

    // Both directions work.
    auto back = h.resp.encrypt_on_channel(0, 0, msg);
    // A ciphertext made by the responder opens on the initiator under the same channel and
    // sequence number.
    auto pb = h.init.decrypt_on_channel(0, 0, *back);
    ASSERT_TRUE(pb.ok());
    EXPECT_EQ(*pb, msg);
}

TEST(PeerSession, TransportEdgeCases) {
    Handshaken h;
    // An empty plaintext still yields the 16-byte tag.
    auto empty = h.init.encrypt_on_channel(0, 0, {});
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(empty->size(), 16u);
    // 15 bytes is shorter than a tag and is refused as a decrypt error, not as an input error.
    EXPECT_EQ(error_text(h.resp.decrypt_on_channel(0, 0, Bytes(15))), "Noise error: decrypt error");
    // Channel 255 with all 56 low bits set is the framework's reserved nonce.
    const std::uint64_t low56 = (std::uint64_t{1} << 56) - 1;
    // The error on both sides is Exhausted rather than a decrypt error, so the nonce is refused
    // regardless of the 32 bytes given to decrypt.
    EXPECT_EQ(error_text(h.init.encrypt_on_channel(255, low56, Bytes{1})), "Noise error: state error: Exhausted");
    EXPECT_EQ(error_text(h.resp.decrypt_on_channel(255, low56, Bytes(32))), "Noise error: state error: Exhausted");
    // One channel lower, the same sequence number is accepted.
    EXPECT_TRUE(h.init.encrypt_on_channel(254, low56, Bytes{1}).ok());
    // 65520 plaintext bytes plus the tag would make 65536 bytes, one more than 65535, and that is
    // refused as an input error.
    EXPECT_EQ(error_text(h.init.encrypt_on_channel(0, 0, Bytes(65535 - 16 + 1))), "Noise error: input error");
}

TEST(PeerSession, WrongStateFailures) {
    Handshaken h;
    // Once a session is established, its handshake reads and writes are refused with the same text
    // that transport calls get before the handshake ends.
    EXPECT_EQ(error_text(h.init.read_handshake_message(Bytes(64))), "Handshake not complete");
    EXPECT_EQ(error_text(h.resp.write_handshake_message()), "Handshake not complete");

    // A new initiator that has not yet written message 1.
    auto fresh = *PeerSession::new_initiator(1, addr("[::1]:9"), kiv_noise::generate_keypair());
    EXPECT_EQ(error_text(fresh.encrypt_on_channel(0, 0, Bytes{1})), "Handshake not complete");
    EXPECT_EQ(error_text(fresh.decrypt_on_channel(0, 0, Bytes(16))), "Handshake not complete");
    // The initiator must write first, so this read is refused. Its first write succeeds, and a
    // second write is refused because the turn has passed to the peer.
    EXPECT_EQ(error_text(fresh.read_handshake_message(Bytes(32))), "Noise error: state error: NotTurnToRead");
    ASSERT_TRUE(fresh.write_handshake_message().ok());
    EXPECT_EQ(error_text(fresh.write_handshake_message()), "Noise error: state error: NotTurnToWrite");
}

// A refused message leaves the session handshaking and able to finish.
TEST(PeerSession, FailedReadsKeepTheHandshakeAlive) {
    auto init = *PeerSession::new_initiator(7, addr("127.0.0.1:1"), kiv_noise::generate_keypair());
    auto resp = *PeerSession::new_responder(7, addr("127.0.0.1:2"), kiv_noise::generate_keypair());
    Bytes m1 = *init.write_handshake_message();
    // 31 bytes cannot hold the 32-byte ephemeral key.
    EXPECT_EQ(error_text(resp.read_handshake_message(Bytes(31))), "Noise error: input error");
    // Message 1 with 1025 payload bytes appended is refused as a decrypt error, while the one-byte
    // payload in MessageOneMayCarryAPayload is accepted.
    Bytes big_payload = m1;
    big_payload.resize(32 + 1025);
    EXPECT_EQ(error_text(resp.read_handshake_message(big_payload)), "Noise error: decrypt error");
    // After both refusals the genuine message 1 is still accepted and answered.
    Bytes m2 = **resp.read_handshake_message(m1);
    // A replayed message 1 is taken for message 3 and refused.
    EXPECT_EQ(error_text(resp.read_handshake_message(m1)), "Noise error: input error");
    // Flipping the high bit of the last byte breaks the tag; the initiator stays handshaking and
    // accepts the genuine message 2 next.
    Bytes forged = m2;
    forged.back() ^= 0x80;
    EXPECT_EQ(error_text(init.read_handshake_message(forged)), "Noise error: decrypt error");
    EXPECT_FALSE(init.is_established());
    Bytes m3 = **init.read_handshake_message(m2);
    Bytes bad3 = m3;
    // A flipped first byte of message 3 fails decryption, and afterwards the responder still takes
    // the genuine message 3.
    bad3[0] ^= 1;
    EXPECT_EQ(error_text(resp.read_handshake_message(bad3)), "Noise error: decrypt error");
    ASSERT_TRUE(resp.read_handshake_message(m3).ok());
    EXPECT_TRUE(resp.is_established());
}

TEST(PeerSession, MessageOneMayCarryAPayload) {
    auto resp = *PeerSession::new_responder(7, addr("127.0.0.1:2"), kiv_noise::generate_keypair());
    Bytes m1(33, 0x09);  // ephemeral key plus one payload byte
    auto r = resp.read_handshake_message(m1);
    ASSERT_TRUE(r.ok());
    ASSERT_TRUE(r->has_value());
    // A payload in message 1 leaves message 2 at its usual 96 bytes.
    EXPECT_EQ((*r)->size(), 96u);
}

TEST(PeerSession, LowOrderEphemeralIsRefused) {
    auto resp = *PeerSession::new_responder(7, addr("127.0.0.1:2"), kiv_noise::generate_keypair());
    // The refusal comes out of the key exchange as a diffie-hellman error, not as an input error
    // from a length check.
    EXPECT_EQ(error_text(resp.read_handshake_message(Bytes(32, 0))), "Noise error: diffie-hellman error");
}

// A message 1 carrying a low-order ephemeral key is refused while it is read,
// so the session still takes the genuine message 1 and completes.
TEST(PeerSession, LowOrderMessageOneLeavesTheSessionUntouched) {
    Bytes one(32, 0);
    one[0] = 1;
    Bytes order_eight_top_bit = {0xe0, 0xeb, 0x7a, 0x7c, 0x3b, 0x41, 0xb8, 0xae, 0x16, 0x56, 0xe3,
                                 0xfa, 0xf1, 0x9f, 0xc4, 0x6a, 0xda, 0x09, 0x8d, 0xeb, 0x9c, 0x32,
                                 0xb1, 0xfd, 0x86, 0x62, 0x05, 0x16, 0x5f, 0x49, 0xb8, 0x80};
    Bytes with_payload = one;
    with_payload.push_back(0x2a);
    // Each bad message goes to a fresh pair of sessions. The responder refuses it, then completes
    // a normal handshake from a genuine message 1, and the trailing byte in with_payload does not
    // change which error is returned.
    for (const Bytes& bad : {Bytes(32, 0), one, order_eight_top_bit, with_payload}) {
        auto init = *PeerSession::new_initiator(7, addr("127.0.0.1:1"), kiv_noise::generate_keypair());
        auto resp = *PeerSession::new_responder(7, addr("127.0.0.1:2"), kiv_noise::generate_keypair());
        EXPECT_EQ(error_text(resp.read_handshake_message(bad)), "Noise error: diffie-hellman error");
        auto m2 = resp.read_handshake_message(*init.write_handshake_message());
        ASSERT_TRUE(m2.ok() && m2->has_value()) << error_text(m2);
        auto m3 = init.read_handshake_message(**m2);
        ASSERT_TRUE(m3.ok() && m3->has_value());
        ASSERT_TRUE(resp.read_handshake_message(**m3).ok());
        EXPECT_TRUE(resp.is_established());
        // A round trip on channel 0 shows that both sides ended with matching transport keys.
        auto c = init.encrypt_on_channel(0, 0, Bytes{1, 2, 3});
        EXPECT_EQ(*resp.decrypt_on_channel(0, 0, *c), (Bytes{1, 2, 3}));
    }
}

TEST(PeerSession, RandomSessionIdsDiffer) {
    // Two draws are compared once, so equal ids would fail this check.
    EXPECT_NE(PeerSession::random_session_id(), PeerSession::random_session_id());
}

}  // namespace
