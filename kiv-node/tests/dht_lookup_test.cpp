/*
 * Tests the DHT node lookup: how lookup keys encode, how a node UUID becomes a DHT node id, how a
 * seed presence record becomes a DHT presence record, and the lines printed from a home's seed
 * presence registry. The DhtLookupTest fixture builds a temporary home and initialises persist in
 * SetUp, may enable kiv-seed-skill, and writes JSON records into the registry directory of the
 * test manifest's network. It then runs the lookup through lines() or failure(). Records are found
 * by file name, so the file name and the UUID inside it may differ.
 */
#include "kiv_node/dht_lookup.h"

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "registry_test_home.h"

namespace kiv_node {
namespace {

namespace fs = std::filesystem;
using kiv_base::SocketAddr;

// Version 7 UUIDs written as 32 lower-case hex digits; their first 16 digits reappear below as the
// expected dht_node_id strings.
constexpr const char* kUuidA = "0190a1b2c3d47e5f8a1b2c3d4e5f6071";
constexpr const char* kUuidB = "0190ffeeddcc7bbb9aaa998877665544";

// Both helpers dereference the parse result directly, so they expect text that parses.
NodeUuidV7 uuid(const char* text) { return *NodeUuidV7::parse(text); }
SocketAddr addr(const char* text) { return *SocketAddr::parse(text); }

// A record that matches manifest m, with an observed IPv4 and an advertised IPv6 address; the
// tests change single fields of it.
SeedPresenceRecord record_for(const KivNetworkManifest& m, const char* node_uuid) {
    SeedPresenceRecord r;
    r.network_id = m.network_id;
    r.network_manifest_hash = m.manifest_hash;
    r.node_uuid_v7 = uuid(node_uuid);
    r.observed_udp_addr = addr("192.0.2.7:7001");
    r.advertised_udp_addr = addr("[2001:db8::1]:7001");
    r.first_seen_unix_ms = 10;
    r.last_seen_unix_ms = 999;
    r.source = "kivskill:node-presence:advertise";
    return r;
}

class DhtLookupTest : public testing::TempHome {
protected:
    // Without init_persist the home is incomplete, and the lookup rejects it as in
    // UninitialisedHomeFailsWithTheValidationText.
    void SetUp() override {
        TempHome::SetUp();
        init_persist();
    }
    // ASSERT_TRUE returns only from this void helper, so the calling test goes on after a failed
    // enable.
    void enable() {
        auto r = enable_kiv_seed_skill(home_);
        ASSERT_TRUE(r.ok()) << r.error();
    }
    // The registry file for file_uuid under the home's layout root and the manifest's network; it
    // is also the expected source line.
    fs::path record_path(const char* file_uuid) const {
        return seed_presence_registry_dir(layout().root, manifest_.network_id) / (std::string(file_uuid) + ".json");
    }
    // Stores r under the file name of file_uuid, whatever UUID r holds.
    void store(const SeedPresenceRecord& r, const char* file_uuid) {
        write(record_path(file_uuid), render_seed_presence_record(r));
    }
    // After recording a failure, returns an empty vector so the caller's comparison still runs.
    std::vector<std::string> lines(const NodeUuidV7& u) {
        auto r = dht_node_lookup_lines(home_, manifest_, u);
        EXPECT_TRUE(r.ok()) << r.error();
        return r.ok() ? *r : std::vector<std::string>{};
    }
    // Returns the error text, or an empty string when the lookup unexpectedly succeeded.
    std::string failure(const NodeUuidV7& u) {
        auto r = dht_node_lookup_lines(home_, manifest_, u);
        EXPECT_FALSE(r.ok());
        return r.ok() ? std::string() : r.error();
    }

    KivNetworkManifest manifest_ = KivNetworkManifest::default_testnet();
};

// A key is one kind byte followed by the payload: member keys use kind 1 and the id big-endian
// (0x0102030405060708 gives 1,1,2,…,8), while node keys use kind 2 and the UUID's 16 bytes, 17
// bytes in all.
TEST(DhtLookupKeyEncode, PrefixesTheKindByte) {
    EXPECT_EQ(DhtLookupKey::member(1).encode(), (std::vector<std::uint8_t>{1, 0, 0, 0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(DhtLookupKey::member(0x0102030405060708).encode(),
              (std::vector<std::uint8_t>{1, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(DhtLookupKey::member(UINT64_MAX).encode(),
              (std::vector<std::uint8_t>{1, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}));
    const NodeUuidV7 a = uuid(kUuidA);
    std::vector<std::uint8_t> node{2};
    node.insert(node.end(), a.bytes().begin(), a.bytes().end());
    EXPECT_EQ(DhtLookupKey::node(uuid(kUuidA)).encode(), node);
}

// The 32-byte id repeats the 16 UUID bytes, so byte i is u[i % 16]; to_string shows the first 8
// bytes as 16 hex digits.
TEST(DhtNodeIdForNodeUuid, IsTheUuidTwice) {
    const NodeUuidV7 a = uuid(kUuidA);
    kiv_dht::NodeId id = dht_node_id_for_node_uuid(a);
    const auto& u = a.bytes();
    for (std::size_t i = 0; i < 32; ++i) EXPECT_EQ(id.bytes[i], u[i % 16]) << i;
    EXPECT_EQ(id.to_string(), "0190a1b2c3d47e5f");
}

// Covers four combinations: with and without an advertised address, and last_seen of 999 and 1000
// ms.
TEST(SeedPresenceToDht, SetsEveryFieldFromTheRecord) {
    KivNetworkManifest m = KivNetworkManifest::default_testnet();
    SeedPresenceRecord r = record_for(m, kUuidA);
    for (bool advertised : {true, false}) {
        // r is never restored, so the reset holds for both later last_seen values.
        if (!advertised) r.advertised_udp_addr.reset();
        for (std::uint64_t last_seen : {999u, 1000u}) {
            r.last_seen_unix_ms = last_seen;
            kiv_dht::DhtNodePresenceRecord p = seed_presence_record_to_dht_presence(r);
            EXPECT_EQ(p.member_id, 0u);
            EXPECT_EQ(p.dht_node_id, dht_node_id_for_node_uuid(r.node_uuid_v7));
            ASSERT_EQ(p.endpoints.size(), 1u);
            EXPECT_EQ(p.endpoints[0].advertised_addr, r.advertised_udp_addr);
            EXPECT_EQ(p.endpoints[0].observed_addr, r.observed_udp_addr);
            EXPECT_EQ(p.endpoints[0].protocol, kiv_dht::TransportProtocol::Udp);
            // nat_kind is 0 with an advertised address and 4 without; port_forward.advertised
            // follows the same flag.
            EXPECT_EQ(static_cast<int>(p.nat.nat_kind), advertised ? 0 : 4);
            EXPECT_TRUE(p.nat.ice_usable);
            EXPECT_EQ(p.port_forward.advertised, advertised);
            EXPECT_FALSE(p.port_forward.usable);
            EXPECT_FALSE(p.relay.relay_available);
            EXPECT_EQ(p.freshness.sequence, last_seen);
            // Seconds truncate: 999 ms gives 0 and 1000 ms gives 1, while the sequence keeps the
            // raw milliseconds.
            EXPECT_EQ(p.freshness.updated_unix_secs, last_seen / 1000);
            EXPECT_EQ(p.freshness.ttl_secs, 300u);
        }
    }
}

// Only UDP endpoints count, each adding advertised then observed and skipping absent ones: both
// gives .1 then .2, neither adds nothing, Tcp is dropped, and observed adds .3.
TEST(DhtPresenceUdpAddrs, ListsUdpEndpointsAdvertisedFirst) {
    kiv_dht::DhtNodePresenceRecord p{};
    kiv_dht::SessionEndpoint both{addr("10.0.0.1:1"), addr("10.0.0.2:2"), kiv_dht::TransportProtocol::Udp};
    kiv_dht::SessionEndpoint neither{std::nullopt, std::nullopt, kiv_dht::TransportProtocol::Udp};
    kiv_dht::SessionEndpoint observed{std::nullopt, addr("10.0.0.3:3"), kiv_dht::TransportProtocol::Udp};
    kiv_dht::SessionEndpoint other = both;
    other.protocol = kiv_dht::TransportProtocol::Tcp;
    p.endpoints = {other};
    EXPECT_TRUE(dht_presence_udp_addrs(p).empty());
    p.endpoints = {both, neither, other, observed};
    EXPECT_EQ(dht_presence_udp_addrs(p),
              (std::vector<SocketAddr>{addr("10.0.0.1:1"), addr("10.0.0.2:2"), addr("10.0.0.3:3")}));
}

// The record is valid, so the failure shows that the skill check comes before the registry is
// read.
TEST_F(DhtLookupTest, DisabledSkillFailsEvenWhenTheRecordExists) {
    store(record_for(manifest_, kUuidA), kUuidA);
    EXPECT_EQ(failure(uuid(kUuidA)),
              "kiv-seed-skill is not enabled; run `kiv-node skill-enable kiv-seed-skill` first");
}

// rfind(prefix, 0) == 0 checks only the leading text, since the rest of the message varies.
TEST_F(DhtLookupTest, UninitialisedHomeFailsWithTheValidationText) {
    fs::path empty = home_ / "nothing";
    auto r = dht_node_lookup_lines(empty, manifest_, uuid(kUuidA));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("standard KIV persist is incomplete or not running: ", 0), 0u) << r.error();
}

TEST_F(DhtLookupTest, MissingRecordIsNotFound) {
    enable();
    const std::vector<std::string> not_found = {
        "dht_lookup = node", std::string("node_uuid = ") + kUuidA, "found = false"};
    EXPECT_EQ(lines(uuid(kUuidA)), not_found);  // no registry directory
    store(record_for(manifest_, kUuidB), kUuidB);
    EXPECT_EQ(lines(uuid(kUuidA)), not_found);  // another node's file only
    // A directory at the record's path counts as absent, not as a read error.
    fs::create_directories(record_path(kUuidA));
    EXPECT_EQ(lines(uuid(kUuidA)), not_found);  // a directory of that name
}

TEST_F(DhtLookupTest, FoundRecordListsAdvertisedThenObservedAddress) {
    enable();
    SeedPresenceRecord r = record_for(manifest_, kUuidA);
    store(r, kUuidA);
    // dht_key_hex is the node kind byte 02 followed by the UUID's hex digits.
    const std::vector<std::string> head = {
        "dht_lookup = node",
        std::string("node_uuid = ") + kUuidA,
        "found = true",
        std::string("dht_key_hex = 02") + kUuidA,
        "dht_node_id = 0190a1b2c3d47e5f",
        "member_id = 0",
        "freshness_seq = 999",
        "ttl_secs = 300",
        "connection_path = direct-ice",
        "source = " + record_path(kUuidA).string(),
    };
    std::vector<std::string> expected = head;
    expected.push_back("udp_addr = [2001:db8::1]:7001");
    expected.push_back("udp_addr = 192.0.2.7:7001");
    EXPECT_EQ(lines(uuid(kUuidA)), expected);

    // Storing again replaces the file; the head stays the same and only the advertised udp_addr
    // line goes.
    r.advertised_udp_addr.reset();
    store(r, kUuidA);
    expected = head;
    expected.push_back("udp_addr = 192.0.2.7:7001");
    EXPECT_EQ(lines(uuid(kUuidA)), expected);

    // Upper-case digits on the way in still find the lower-case file name.
    std::string upper = kUuidA;
    // The cast to unsigned char keeps toupper defined for every char value.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(lines(uuid(upper.c_str())), expected);
}

TEST_F(DhtLookupTest, LookupResultCarriesKeyPathAndSource) {
    enable();
    store(record_for(manifest_, kUuidA), kUuidA);
    auto r = dht_lookup_node_presence(home_, manifest_, uuid(kUuidA));
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_TRUE(r->has_value());
    const NodePresenceLookup& found = **r;
    EXPECT_EQ(found.source, record_path(kUuidA));
    EXPECT_EQ(found.key, DhtLookupKey::node(uuid(kUuidA)));
    EXPECT_EQ(found.udp_addrs, (std::vector<SocketAddr>{addr("[2001:db8::1]:7001"), addr("192.0.2.7:7001")}));
    EXPECT_EQ(found.connection_path.label(), std::string("direct-ice"));
}

// node_uuid and dht_key_hex come from the requested UUID, but dht_node_id comes from the record's
// own UUID, the first 16 digits of kUuidB.
TEST_F(DhtLookupTest, FileNamedAfterOneUuidHoldingAnotherIsFoundUnderItsName) {
    enable();
    store(record_for(manifest_, kUuidB), kUuidA);
    std::vector<std::string> got = lines(uuid(kUuidA));
    ASSERT_GE(got.size(), 5u);
    EXPECT_EQ(got[1], std::string("node_uuid = ") + kUuidA);
    EXPECT_EQ(got[3], std::string("dht_key_hex = 02") + kUuidA);
    EXPECT_EQ(got[4], "dht_node_id = 0190ffeeddcc7bbb");
}

TEST_F(DhtLookupTest, RecordOfAnotherNetworkOrManifestIsAnError) {
    enable();
    SeedPresenceRecord r = record_for(manifest_, kUuidA);
    r.network_id = "kiv-testnet-999";
    // Also wrong in its hash: the network is compared first.
    r.network_manifest_hash = "sha256:other";
    store(r, kUuidA);
    EXPECT_EQ(failure(uuid(kUuidA)),
              "seed presence network mismatch: expected " + manifest_.network_id + ", got kiv-testnet-999");

    // With the network now right, the manifest hash is the next mismatch reported.
    r.network_id = manifest_.network_id;
    store(r, kUuidA);
    EXPECT_EQ(failure(uuid(kUuidA)),
              "seed presence manifest mismatch: expected " + manifest_.manifest_hash + ", got sha256:other");
}

TEST_F(DhtLookupTest, UnreadableRecordPassesTheReadText) {
    enable();
    // The reader's own error text is returned unchanged, here for a record without network_id.
    write(record_path(kUuidA), "{\n  \"advertised_udp_addr\": null,\n}\n");
    EXPECT_EQ(failure(uuid(kUuidA)), "record missing string field network_id");
}

}  // namespace
}  // namespace kiv_node
