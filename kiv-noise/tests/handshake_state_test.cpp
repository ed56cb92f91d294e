#include "kiv_noise/handshake_state.h"

#include <algorithm>
#include <array>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sodium.h>

#include "hex_util.h"

namespace {

using namespace kiv_noise;
using Bytes = std::vector<std::uint8_t>;

NoiseParams params() { return *NoiseParams::parse(PROTOCOL_NAME); }

std::string text(const Error& e) { return e.to_string(); }

TEST(NoiseParams, OnlyTheOneProtocolNameParses) {
    EXPECT_TRUE(NoiseParams::parse("Noise_XX_25519_ChaChaPoly_BLAKE2b").ok());
    for (const char* name : {"Noise_XX_25519_ChaChaPoly_SHA256", "Noise_IK_25519_ChaChaPoly_BLAKE2b",
                             "noise_xx_25519_chachapoly_blake2b", "", "Noise_XX_25519_ChaChaPoly_BLAKE2b "}) {
        auto r = NoiseParams::parse(name);
        ASSERT_FALSE(r.ok()) << name;
        EXPECT_EQ(text(r.error()), "unsupported protocol name");
    }
}

TEST(NoiseError, Texts) {
    EXPECT_EQ(text(Error::decrypt()), "decrypt error");
    EXPECT_EQ(text(Error::input()), "input error");
    EXPECT_EQ(text(Error::diffie_hellman()), "diffie-hellman error");
    EXPECT_EQ(text(Error::state(StateProblem::NotTurnToWrite)), "state error: NotTurnToWrite");
    EXPECT_EQ(text(Error::state(StateProblem::NotTurnToRead)), "state error: NotTurnToRead");
    EXPECT_EQ(text(Error::state(StateProblem::HandshakeNotFinished)), "state error: HandshakeNotFinished");
    EXPECT_EQ(text(Error::state(StateProblem::HandshakeAlreadyFinished)), "state error: HandshakeAlreadyFinished");
    EXPECT_EQ(text(Error::state(StateProblem::Exhausted)), "state error: Exhausted");
}

// HMAC-BLAKE2b with BLOCKLEN 128, checked against Python's hmac module, including
// a key longer than one block (which HMAC hashes first).
TEST(NoiseHash, HmacBlake2bMatchesStandardHmac) {
    using kiv_noise_test::unhex;
    struct Case {
        std::size_t key_len;
        std::string msg;
        const char* hex;
    };
    const Case cases[] = {
        {0, "", "198cd2006f66ff83fbbd913f78aca2251caf4f19fe9475aade8cf2091b99a68466775177424f58286886cbae8229644cec747237d4b721735485e17372fdf59c"},
        {64, "noise", "72a06853dfea196da61f88e4d28c782910e84e5e76d5a555842754fae98657e28718c7ed1234cf2c72c4f821f91e8ab64c07ae42bba94611c4d4abfd295699c1"},
        {128, "block-sized key", "e8f055350fe58fe19360b0179889b1242eae250409cc853d12ebff65bb8c9cf0e9fe5c510b791836928de71403dd6461659aa2987889a4fbf685f0dd6706be4c"},
        {200, "key longer than a block", "822923c1ec3210fca0038172951933727e74aefc676c270b5937fe4023bf7f969b537e619c54125bd524224a51d0b79447c42e6a695e1aa05c7beb4db43284ca"},
    };
    for (const auto& c : cases) {
        Bytes key(c.key_len);
        for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
        Bytes msg(c.msg.begin(), c.msg.end());
        HashValue h = hmac(key, msg);
        EXPECT_EQ(Bytes(h.begin(), h.end()), unhex(c.hex)) << "key length " << c.key_len;
    }
}

TEST(NoiseKeypair, GeneratedPairsAreFreshAndConsistent) {
    Keypair a = generate_keypair();
    Keypair b = generate_keypair();
    EXPECT_NE(a.private_key, b.private_key);
    PublicKey pub;
    ASSERT_EQ(crypto_scalarmult_base(pub.data(), a.private_key.data()), 0);
    EXPECT_EQ(a.public_key, pub);
}

// Two sides that have run the whole handshake with empty payloads.
struct Pair {
    HandshakeState init = Builder(params(), generate_keypair()).build_initiator();
    HandshakeState resp = Builder(params(), generate_keypair()).build_responder();
    Bytes buf = Bytes(1024);
    Bytes scratch = Bytes(1024);

    Bytes write(HandshakeState& hs) {
        auto n = hs.write_message({}, buf);
        EXPECT_TRUE(n.ok()) << n.error().to_string();
        return Bytes(buf.begin(), buf.begin() + (n.ok() ? *n : 0));
    }
    void read(HandshakeState& hs, const Bytes& m) {
        auto r = hs.read_message(m, scratch);
        ASSERT_TRUE(r.ok()) << r.error().to_string();
        EXPECT_EQ(*r, 0u);
    }
};

TEST(NoiseHandshake, EmptyPayloadMessagesAre32_96_64Bytes) {
    Pair p;
    Bytes m1 = p.write(p.init);
    p.read(p.resp, m1);
    Bytes m2 = p.write(p.resp);
    p.read(p.init, m2);
    Bytes m3 = p.write(p.init);
    p.read(p.resp, m3);
    EXPECT_EQ(m1.size(), 32u);
    EXPECT_EQ(m2.size(), 96u);
    EXPECT_EQ(m3.size(), 64u);
    EXPECT_TRUE(p.init.is_handshake_finished());
    EXPECT_TRUE(p.resp.is_handshake_finished());
    EXPECT_EQ(p.init.handshake_hash(), p.resp.handshake_hash());
}

TEST(NoiseHandshake, TurnAndFinishErrors) {
    Pair p;
    Bytes none;
    auto state_text = [&](Result<std::size_t> r) { return r.ok() ? std::string("ok") : text(r.error()); };
    EXPECT_EQ(state_text(p.init.read_message(none, p.scratch)), "state error: NotTurnToRead");
    EXPECT_EQ(state_text(p.resp.write_message({}, p.buf)), "state error: NotTurnToWrite");
    auto early = p.init.into_stateless_transport_mode();
    ASSERT_FALSE(early.ok());
    EXPECT_EQ(text(early.error()), "state error: HandshakeNotFinished");

    Bytes m1 = p.write(p.init);
    EXPECT_EQ(state_text(p.init.write_message({}, p.buf)), "state error: NotTurnToWrite");
    p.read(p.resp, m1);
    p.read(p.init, p.write(p.resp));
    p.read(p.resp, p.write(p.init));
    EXPECT_EQ(state_text(p.init.write_message({}, p.buf)), "state error: HandshakeAlreadyFinished");
    EXPECT_EQ(state_text(p.resp.read_message(m1, p.scratch)), "state error: HandshakeAlreadyFinished");
}

// The payload that rides on message 1 reaches the reader's scratch area; one
// longer than that area, or a message too short for its tokens, is refused,
// and a refused message leaves the handshake able to take the right one.
TEST(NoiseHandshake, ReadRefusalsLeaveTheStateUsable) {
    Pair p;
    Bytes payload = {0x2a};
    auto n = p.init.write_message(payload, p.buf);
    ASSERT_TRUE(n.ok());
    Bytes m1(p.buf.begin(), p.buf.begin() + *n);
    ASSERT_EQ(m1.size(), 33u);
    auto r = p.resp.read_message(m1, p.scratch);
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(*r, 1u);
    EXPECT_EQ(p.scratch[0], 0x2a);

    Bytes m2 = p.write(p.resp);
    struct Case {
        const char* what;
        Bytes message;
        std::size_t scratch;
        const char* error;
    };
    Bytes tampered = m2;
    tampered[40] ^= 1;  // inside the encrypted static key
    Bytes long_payload = m2;
    long_payload.resize(m2.size() + 10);
    // A message that runs out inside a token is an input error; one whose
    // tokens are whole but whose payload cannot be opened (too short for its
    // tag, too long for the scratch area) is a decryption failure.
    const Case cases[] = {
        {"empty", {}, 1024, "input error"},
        {"cut inside the ephemeral key", Bytes(m2.begin(), m2.begin() + 31), 1024, "input error"},
        {"cut inside the static key", Bytes(m2.begin(), m2.begin() + 79), 1024, "input error"},
        {"tokens whole, payload tag missing", Bytes(m2.begin(), m2.begin() + 80), 1024, "decrypt error"},
        {"one byte short", Bytes(m2.begin(), m2.end() - 1), 1024, "decrypt error"},
        {"tampered", tampered, 1024, "decrypt error"},
        {"payload over the scratch area", long_payload, 5, "decrypt error"},
    };
    for (const auto& c : cases) {
        Bytes scratch(c.scratch);
        auto rr = p.init.read_message(c.message, scratch);
        ASSERT_FALSE(rr.ok()) << c.what;
        EXPECT_EQ(text(rr.error()), c.error) << c.what;
    }
    p.read(p.init, m2);
    p.read(p.resp, p.write(p.init));
    EXPECT_TRUE(p.resp.is_handshake_finished());
}

TEST(NoiseHandshake, OversizeMessagesAreRefused) {
    Pair p;
    Bytes big(MAX_MESSAGE_LEN + 1);
    Bytes out(2 * MAX_MESSAGE_LEN);
    auto r = p.resp.read_message(big, out);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(text(r.error()), "input error");
    Bytes payload(MAX_MESSAGE_LEN - DHLEN + 1);
    auto w = p.init.write_message(payload, out);
    ASSERT_FALSE(w.ok());
    EXPECT_EQ(text(w.error()), "input error");
    payload.pop_back();
    EXPECT_TRUE(p.init.write_message(payload, out).ok());
}

// Low-order public keys give an all-zero shared secret; the handshake refuses
// them instead of keying itself with a value anyone can compute.
TEST(NoiseHandshake, LowOrderKeysFailWithDiffieHellmanError) {
    using kiv_noise_test::unhex;
    const Bytes low_order[] = {
        Bytes(32, 0),
        unhex("0100000000000000000000000000000000000000000000000000000000000000"),
        unhex("e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800"),
        unhex("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"),
    };
    for (std::size_t i = 0; i < std::size(low_order); ++i) {
        const Bytes& e = low_order[i];
        SCOPED_TRACE("low-order key " + std::to_string(i));
        // As message 1: refused by the read itself, which leaves the
        // responder waiting for message 1, so the genuine one still works.
        Pair p;
        auto refused = p.resp.read_message(e, p.scratch);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(text(refused.error()), "diffie-hellman error");
        p.read(p.resp, p.write(p.init));
        p.read(p.init, p.write(p.resp));
        p.read(p.resp, p.write(p.init));
        EXPECT_TRUE(p.resp.is_handshake_finished());

        // As the ephemeral key of message 2: "ee" fails on reading.
        Pair q;
        q.read(q.resp, q.write(q.init));
        Bytes m2 = q.write(q.resp);
        std::copy(e.begin(), e.end(), m2.begin());
        auto r = q.init.read_message(m2, q.scratch);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(text(r.error()), "diffie-hellman error");
        // Cut after the key: "ee" is refused before the missing static key
        // is noticed.
        auto cut = q.init.read_message(Bytes(m2.begin(), m2.begin() + 40), q.scratch);
        ASSERT_FALSE(cut.ok());
        EXPECT_EQ(text(cut.error()), "diffie-hellman error");
    }
}

// Every encoding of a small-order point is caught by comparison alone, the
// top bit being ignored as X25519 ignores it; libsodium agrees that each
// gives an all-zero product. Points of large order pass.
TEST(NoiseKeypair, SmallOrderPointsAreRecognised) {
    using kiv_noise_test::unhex;
    const char* small_order[] = {
        "0000000000000000000000000000000000000000000000000000000000000000",
        "0100000000000000000000000000000000000000000000000000000000000000",
        "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",
        "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157",
        "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
        "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
        "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    };
    const Keypair scalar = generate_keypair();
    for (const char* hex : small_order) {
        for (std::uint8_t top : {0x00, 0x80}) {
            Bytes b = unhex(hex);
            b[31] |= top;
            PublicKey pub;
            std::copy(b.begin(), b.end(), pub.begin());
            SCOPED_TRACE(std::string(hex) + (top ? " with the top bit" : ""));
            EXPECT_TRUE(is_small_order(pub));
            std::array<std::uint8_t, DHLEN> shared;
            EXPECT_NE(crypto_scalarmult(shared.data(), scalar.private_key.data(), pub.data()), 0);
            EXPECT_EQ(text(dh(scalar.private_key, pub, shared).error()), "diffie-hellman error");
        }
    }
    PublicKey nine{9};
    PublicKey near = generate_keypair().public_key;
    Bytes one_off = unhex(small_order[2]);
    one_off[0] ^= 1;
    PublicKey flipped;
    std::copy(one_off.begin(), one_off.end(), flipped.begin());
    const PublicKey large_order[] = {nine, near, flipped, generate_keypair().public_key};
    for (const auto& pub : large_order) EXPECT_FALSE(is_small_order(pub));
}

// A handshake state that goes away leaves none of its private keys in the
// memory it held: a session frees its state as soon as it is established.
TEST(NoiseHandshake, DestroyedStateLeavesNoPrivateKeyBehind) {
    const Keypair s = generate_keypair();
    const PrivateKey e = generate_keypair().private_key;
    alignas(HandshakeState) unsigned char storage[sizeof(HandshakeState)];
    auto* init = new (storage) HandshakeState(Builder(params(), s).fixed_ephemeral_key_for_testing(e).build_initiator());
    Pair p;
    p.read(p.resp, p.write(*init));
    p.read(*init, p.write(p.resp));
    p.read(p.resp, p.write(*init));
    ASSERT_TRUE(init->is_handshake_finished());
    auto held = [&](const PrivateKey& k) {
        return std::search(storage, storage + sizeof storage, k.begin(), k.end()) != storage + sizeof storage;
    };
    ASSERT_TRUE(held(s.private_key));
    ASSERT_TRUE(held(e));
    init->~HandshakeState();
    EXPECT_FALSE(held(s.private_key));
    EXPECT_FALSE(held(e));
}

// A message 1 longer than the reader's scratch area: the unkeyed payload does
// not fit, which is a decryption failure, as for the keyed messages.
TEST(NoiseHandshake, FirstMessagePayloadOverTheScratchAreaIsADecryptError) {
    Pair p;
    Bytes m1 = p.write(p.init);
    m1.resize(m1.size() + 1025);
    Bytes scratch(1024);
    auto r = p.resp.read_message(m1, scratch);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(text(r.error()), "decrypt error");
    m1.resize(m1.size() - 1);
    EXPECT_TRUE(p.resp.read_message(m1, scratch).ok());
}

class NoiseTransport : public ::testing::Test {
protected:
    void SetUp() override {
        Pair p;
        p.read(p.resp, p.write(p.init));
        p.read(p.init, p.write(p.resp));
        p.read(p.resp, p.write(p.init));
        init.emplace(*p.init.into_stateless_transport_mode());
        resp.emplace(*p.resp.into_stateless_transport_mode());
    }
    std::optional<StatelessTransportState> init, resp;
    Bytes out = Bytes(MAX_MESSAGE_LEN + 64);
};

TEST_F(NoiseTransport, ExplicitNoncesInEitherOrder) {
    Bytes msg = {'h', 'i'};
    for (std::uint64_t nonce : {std::uint64_t{5}, std::uint64_t{0}, RESERVED_NONCE - 1}) {
        auto n = init->write_message(nonce, msg, out);
        ASSERT_TRUE(n.ok());
        ASSERT_EQ(*n, msg.size() + TAGLEN);
        Bytes ct(out.begin(), out.begin() + *n);
        Bytes pt(64);
        for (int twice = 0; twice < 2; ++twice) {
            auto m = resp->read_message(nonce, ct, pt);
            ASSERT_TRUE(m.ok());
            EXPECT_EQ(Bytes(pt.begin(), pt.begin() + *m), msg);
        }
        auto wrong = resp->read_message(nonce ^ 2, ct, pt);
        ASSERT_FALSE(wrong.ok());
        EXPECT_EQ(text(wrong.error()), "decrypt error");
        // Each direction has its own key: the sender cannot read its own output.
        ASSERT_FALSE(init->read_message(nonce, ct, pt).ok());
    }
}

TEST_F(NoiseTransport, Refusals) {
    Bytes pt(MAX_MESSAGE_LEN);
    auto nonce_max = init->write_message(RESERVED_NONCE, Bytes{1}, out);
    ASSERT_FALSE(nonce_max.ok());
    EXPECT_EQ(text(nonce_max.error()), "state error: Exhausted");
    auto read_max = resp->read_message(RESERVED_NONCE, Bytes(16), pt);
    ASSERT_FALSE(read_max.ok());
    EXPECT_EQ(text(read_max.error()), "state error: Exhausted");

    auto empty = init->write_message(0, {}, out);
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(*empty, 16u);

    auto short_ct = resp->read_message(0, Bytes(15), pt);
    ASSERT_FALSE(short_ct.ok());
    EXPECT_EQ(text(short_ct.error()), "decrypt error");
    // Too short for its tag is a decryption failure under any nonce, the
    // reserved one included.
    auto short_at_max = resp->read_message(RESERVED_NONCE, Bytes(15), pt);
    ASSERT_FALSE(short_at_max.ok());
    EXPECT_EQ(text(short_at_max.error()), "decrypt error");
    Bytes tiny(1);
    auto no_room_read = resp->read_message(0, Bytes(TAGLEN + 2), tiny);
    ASSERT_FALSE(no_room_read.ok());
    EXPECT_EQ(text(no_room_read.error()), "decrypt error");

    EXPECT_TRUE(init->write_message(0, Bytes(MAX_MESSAGE_LEN - TAGLEN), out).ok());
    auto too_long = init->write_message(0, Bytes(MAX_MESSAGE_LEN - TAGLEN + 1), out);
    ASSERT_FALSE(too_long.ok());
    EXPECT_EQ(text(too_long.error()), "input error");
    auto read_too_long = resp->read_message(0, Bytes(MAX_MESSAGE_LEN + 1), pt);
    ASSERT_FALSE(read_too_long.ok());
    EXPECT_EQ(text(read_too_long.error()), "input error");

    Bytes small(4);
    auto no_room = init->write_message(0, Bytes(8), small);
    ASSERT_FALSE(no_room.ok());
    EXPECT_EQ(text(no_room.error()), "input error");
}

}  // namespace
