// Replays published Noise test vectors for this exact protocol, so the layer
// is checked against work that no one here wrote.

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "hex_util.h"
#include "kiv_noise/handshake_state.h"

namespace {

using namespace kiv_noise;
using kiv_noise_test::to_array;
using kiv_noise_test::unhex;
using Bytes = std::vector<std::uint8_t>;

// One recorded message: the plaintext payload and the exact bytes the sending side must produce
// for it.
struct Message {
    Bytes payload;
    Bytes ciphertext;
};

// Everything one replay needs, filled in by either loader; the JSON loader reads a prologue for
// each side, while the flynn loader copies one into both.
struct Vector {
    std::string label;
    Bytes init_prologue, resp_prologue;
    PrivateKey init_static, resp_static, init_ephemeral, resp_ephemeral;
    std::vector<Message> messages;
    // Left empty when the source gives no expected hash, in which case only agreement between the
    // two sides is checked.
    std::optional<Bytes> handshake_hash;
    // The cacophony format keeps alternating after the handshake, so the
    // responder speaks first; the flynn/noise format restarts with the initiator.
    bool initiator_sends_first_transport = false;
};

// Runs the handshake messages, then the transport messages, alternating
// between the two sides, each direction's nonce counting from 0.
void replay(const Vector& v) {
    // Both tests send many vectors through this function, so each failure is tagged with its
    // vector.
    SCOPED_TRACE(v.label);
    auto params = NoiseParams::parse(PROTOCOL_NAME);
    ASSERT_TRUE(params.ok());
    // The vector's ephemeral keys are passed in so the written bytes can be compared byte for byte
    // with the recorded ciphertexts.
    HandshakeState init = Builder(*params, Keypair::from_private(v.init_static))
                              .prologue(v.init_prologue)
                              .fixed_ephemeral_key_for_testing(v.init_ephemeral)
                              .build_initiator();
    HandshakeState resp = Builder(*params, Keypair::from_private(v.resp_static))
                              .prologue(v.resp_prologue)
                              .fixed_ephemeral_key_for_testing(v.resp_ephemeral)
                              .build_responder();
    // The handshake loop below replays exactly three messages, so fewer would index past the list;
    // anything beyond the third is transport.
    ASSERT_GE(v.messages.size(), 3u);

    std::vector<std::uint8_t> buf(MAX_MESSAGE_LEN);
    std::vector<std::uint8_t> pbuf(MAX_MESSAGE_LEN);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE("handshake message " + std::to_string(i));
        // Even messages go from initiator to responder and odd ones back, so the initiator writes
        // messages 0 and 2.
        HandshakeState& w = i % 2 == 0 ? init : resp;
        HandshakeState& r = i % 2 == 0 ? resp : init;
        auto n = w.write_message(v.messages[i].payload, buf);
        ASSERT_TRUE(n.ok()) << n.error().to_string();
        EXPECT_EQ(Bytes(buf.begin(), buf.begin() + *n), v.messages[i].ciphertext);
        // The reader decrypts the recorded ciphertext rather than buf, so reading is checked
        // against the vector even when the write check above failed.
        auto p = r.read_message(v.messages[i].ciphertext, pbuf);
        ASSERT_TRUE(p.ok()) << p.error().to_string();
        EXPECT_EQ(Bytes(pbuf.begin(), pbuf.begin() + *p), v.messages[i].payload);
    }
    ASSERT_TRUE(init.is_handshake_finished());
    ASSERT_TRUE(resp.is_handshake_finished());
    EXPECT_EQ(init.handshake_hash(), resp.handshake_hash());
    if (v.handshake_hash) {
        EXPECT_EQ(Bytes(init.handshake_hash().begin(), init.handshake_hash().end()), *v.handshake_hash);
    }

    auto ti = init.into_stateless_transport_mode();
    auto tr = resp.into_stateless_transport_mode();
    ASSERT_TRUE(ti.ok());
    ASSERT_TRUE(tr.ok());
    std::uint64_t nonce_i = 0, nonce_r = 0;
    for (std::size_t i = 3; i < v.messages.size(); ++i) {
        SCOPED_TRACE("transport message " + std::to_string(i));
        // With the flag false, message 3 gives (false != false) = false, the responder, and
        // message 4 the initiator; with the flag true, message 3 comes from the initiator.
        bool from_init = (i % 2 == 0) != v.initiator_sends_first_transport;
        const StatelessTransportState& w = from_init ? *ti : *tr;
        const StatelessTransportState& r = from_init ? *tr : *ti;
        // Each direction keeps its own counter, bumped only after its own message, so writer and
        // reader use the same nonce.
        std::uint64_t& nonce = from_init ? nonce_i : nonce_r;
        auto n = w.write_message(nonce, v.messages[i].payload, buf);
        ASSERT_TRUE(n.ok()) << n.error().to_string();
        EXPECT_EQ(Bytes(buf.begin(), buf.begin() + *n), v.messages[i].ciphertext);
        auto p = r.read_message(nonce, v.messages[i].ciphertext, pbuf);
        ASSERT_TRUE(p.ok()) << p.error().to_string();
        EXPECT_EQ(Bytes(pbuf.begin(), pbuf.begin() + *p), v.messages[i].payload);
        ++nonce;
    }
}

// The vector files live beside the tests; the build names their folder.
std::filesystem::path vector_file(const char* name) { return std::filesystem::path(KIV_NOISE_VECTORS_DIR) / name; }

// The flynn/noise format: blank-line separated blocks of key=value lines.
std::vector<Vector> load_flynn(const std::string& path) {
    std::ifstream in(path);
    // Starts with one block so key lines before the first blank line have somewhere to go.
    std::vector<std::map<std::string, std::string>> blocks(1);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) {
            if (!blocks.back().empty()) blocks.emplace_back();
            continue;
        }
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        // Splits at the first '=', so a value may itself contain '='; a repeated key in one block
        // keeps its last value.
        blocks.back()[line.substr(0, eq)] = line.substr(eq + 1);
    }
    std::vector<Vector> out;
    for (auto& b : blocks) {
        // Keeps only blocks for this protocol that carry no pre-shared key.
        if (b["handshake"] != PROTOCOL_NAME || b.count("preshared_key")) continue;
        Vector v;
        v.label = "flynn vector " + std::to_string(out.size() + 1);
        v.initiator_sends_first_transport = true;
        v.init_prologue = v.resp_prologue = unhex(b["prologue"]);
        v.init_static = to_array<PrivateKey>(unhex(b["init_static"]));
        v.resp_static = to_array<PrivateKey>(unhex(b["resp_static"]));
        v.init_ephemeral = to_array<PrivateKey>(unhex(b["gen_init_ephemeral"]));
        v.resp_ephemeral = to_array<PrivateKey>(unhex(b["gen_resp_ephemeral"]));
        // Collects msg_0, msg_1 and so on until the first index with no ciphertext, so a gap in
        // the numbering ends the list.
        for (int i = 0; b.count("msg_" + std::to_string(i) + "_ciphertext"); ++i) {
            std::string k = "msg_" + std::to_string(i);
            v.messages.push_back({unhex(b[k + "_payload"]), unhex(b[k + "_ciphertext"])});
        }
        out.push_back(std::move(v));
    }
    return out;
}

TEST(NoiseVectors, FlynnNoisePackageVectorsReplay) {
    const std::string path = vector_file("flynn-noise-vectors.txt").string();
    ASSERT_TRUE(std::filesystem::exists(path)) << path << " is missing";
    auto vectors = load_flynn(path);
    // Four vectors must survive the filter; a change to the file or to the filter shows up here.
    ASSERT_EQ(vectors.size(), 4u);
    for (const auto& v : vectors) replay(v);
}

TEST(NoiseVectors, CacophonyFormatVectorsReplay) {
    const std::filesystem::path path = vector_file("xx_25519_chachapoly_blake2b.json");
    ASSERT_TRUE(std::filesystem::exists(path)) << path << " is missing";
    std::ifstream in(path);
    auto doc = nlohmann::json::parse(in);
    std::size_t count = 0;
    for (const auto& j : doc.at("vectors")) {
        // A vector for another protocol stops this whole test.
        ASSERT_EQ(j.at("protocol_name").get<std::string>(), PROTOCOL_NAME);
        Vector v;
        // Falls back to a label numbered from 0 when the vector has no source field.
        v.label = j.value("source", "vector " + std::to_string(count));
        v.init_prologue = unhex(j.value("init_prologue", ""));
        v.resp_prologue = unhex(j.value("resp_prologue", ""));
        v.init_static = to_array<PrivateKey>(unhex(j.at("init_static").get<std::string>()));
        v.resp_static = to_array<PrivateKey>(unhex(j.at("resp_static").get<std::string>()));
        v.init_ephemeral = to_array<PrivateKey>(unhex(j.at("init_ephemeral").get<std::string>()));
        v.resp_ephemeral = to_array<PrivateKey>(unhex(j.at("resp_ephemeral").get<std::string>()));
        for (const auto& m : j.at("messages"))
            v.messages.push_back({unhex(m.at("payload").get<std::string>()), unhex(m.at("ciphertext").get<std::string>())});
        if (j.contains("handshake_hash")) v.handshake_hash = unhex(j.at("handshake_hash").get<std::string>());
        // An ASSERT failing inside replay returns only from replay, so the loop goes on and the
        // vector still counts.
        replay(v);
        ++count;
    }
    EXPECT_EQ(count, 8u);
}

}  // namespace
