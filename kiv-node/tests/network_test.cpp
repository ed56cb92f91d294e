/*
 * Checks the network manifest layer: the built-in testnet manifest and the identity derived from
 * it, which LAN peer advertisements count as the same network, how a bootstrap source is chosen,
 * the IPv6-only transport policy for cloud seeds, and the seed registry file written under a
 * directory. Small helpers build seeds, manifests and peer advertisements from address texts with
 * fixed field values. A fixture gives each registry test its own temporary directory, removed
 * afterwards. Every expectation compares whole strings or values, so output formats and error
 * texts are pinned exactly.
 */
#include "kiv_node/network.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "kiv_base/file.h"
#include "kiv_base/path.h"

namespace fs = std::filesystem;
using kiv_base::SocketAddr;
using namespace kiv_node;

namespace {

// The manifest hash expected of the built-in testnet manifest, compared only as an opaque string.
const char* const kHash = "sha256:8bf4091959382878ca5f691287afe533ba75d7f53e5eddfb8939fc4ad3ccf0fc";

// A parse failure is recorded as a test failure naming the text, and a default SocketAddr is
// returned so the test can still report its other expectations.
SocketAddr addr(const char* text) {
    auto a = SocketAddr::parse(text);
    EXPECT_TRUE(a.ok()) << text;
    return a.ok() ? *a : SocketAddr();
}

// Only the name, the UDP address and the ipv6_only flag vary; every other text is fixed,
// kiv_network is "net" like the manifest_with id, and master_seed is false.
CloudSeed seed(const char* name, const char* udp_addr, bool ipv6_only) {
    return CloudSeed{name, "prov", "loc", "reg", "zone", addr(udp_addr), "net", "role", false, ipv6_only};
}

// Network id "net" and hash "sha256:00" around the given seeds, kept in their given order.
KivNetworkManifest manifest_with(std::vector<CloudSeed> seeds) {
    return KivNetworkManifest{"net", "sha256:00", std::move(seeds)};
}

PeerAdvertisement peer(const char* network_id, const char* hash, const char* udp_addr) {
    return PeerAdvertisement{network_id, hash, addr(udp_addr)};
}

// The single line peer_lines gives for the default seed: "seed = " and its name, then key=value
// pairs for the fields in manifest order, with the address in bracketed IPv6 form.
const char* const kDefaultSeedLine =
    "seed = kiv-node-seed-master-001 provider=hetzner-cloud location=hel1 region=EU network_zone=eu-central "
    "udp_addr=[2001:db8:6b69:76::1]:7001 kiv-network=kiv-testnet-001 kiv-role=seed master_seed=true";

// The built-in manifest holds one IPv6-only master seed; with no LAN peers that seed is both the
// only listed line and the bootstrap source.
TEST(NetworkManifest, DefaultTestnet) {
    const KivNetworkManifest m = KivNetworkManifest::default_testnet();
    EXPECT_EQ(m.network_id, "kiv-testnet-001");
    EXPECT_EQ(m.manifest_hash, kHash);
    EXPECT_EQ(kDefaultTestnetNetworkId, "kiv-testnet-001");
    EXPECT_EQ(kDefaultTestnetManifestHash, kHash);
    ASSERT_EQ(m.seeds.size(), 1u);
    const CloudSeed& s = m.seeds[0];
    EXPECT_EQ(s.udp_addr.to_string(), "[2001:db8:6b69:76::1]:7001");
    EXPECT_EQ(s.kiv_network, "kiv-testnet-001");
    EXPECT_TRUE(s.master_seed);
    EXPECT_TRUE(s.ipv6_only);

    const NetworkIdentity id = m.identity();
    // The identity carries the id, the hash and the seed addresses, nothing else.
    EXPECT_EQ(id, (NetworkIdentity{"kiv-testnet-001", kHash, {s.udp_addr}}));
    EXPECT_TRUE(validate_kiv_transport_policy(m).ok());
    EXPECT_EQ(peer_lines(m, {}), std::vector<std::string>{kDefaultSeedLine});
    EXPECT_EQ(choose_bootstrap_source(id, {}), BootstrapSource{BootstrapSource::SeedUdp{s.udp_addr}});
    // The default bind is the IPv6 any-address on the seed's port, 7001.
    EXPECT_EQ(default_ipv6_udp_bind().to_string(), "[::]:7001");
}

TEST(NetworkManifest, OnlyMatchingLanPeersAreListedAndChosen) {
    const KivNetworkManifest m = KivNetworkManifest::default_testnet();
    // A peer is kept only when both its network id and its manifest hash equal the manifest's,
    // byte for byte; here only the second and the last entries match.
    const std::vector<PeerAdvertisement> peers = {
        peer("kiv-testnet-001", "sha256:other", "192.0.2.1:7001"),  // another manifest hash
        peer("kiv-testnet-001", kHash, "192.0.2.2:7001"),
        peer("kiv-testnet-002", kHash, "192.0.2.3:7001"),
        peer("KIV-TESTNET-001", kHash, "192.0.2.4:7001"),   // compared byte for byte
        peer("kiv-testnet-001 ", kHash, "192.0.2.5:7001"),  // no trimming
        peer("kiv-testnet-001", kHash, "[fe80::1%3]:7002"),
    };
    // Matching peers are listed first, in input order, each as "lan_peer_udp = " and its address
    // with any link-local scope kept; the seed lines follow.
    EXPECT_EQ(peer_lines(m, peers), (std::vector<std::string>{"lan_peer_udp = 192.0.2.2:7001",
                                                               "lan_peer_udp = [fe80::1%3]:7002", kDefaultSeedLine}));
    // The first matching peer is chosen over the seed.
    EXPECT_EQ(choose_bootstrap_source(m.identity(), peers),
              BootstrapSource{BootstrapSource::LanPeerUdp{addr("192.0.2.2:7001")}});

    // Only the wrong-hash peer is left, so no peer matches and the choice falls back to the seed.
    const std::vector<PeerAdvertisement> strangers(peers.begin(), peers.begin() + 1);
    EXPECT_EQ(choose_bootstrap_source(m.identity(), strangers),
              BootstrapSource{BootstrapSource::SeedUdp{m.seeds[0].udp_addr}});

    // With no seed and no matching peer there is nothing to list and no source to choose.
    const KivNetworkManifest seedless = manifest_with({});
    EXPECT_TRUE(peer_lines(seedless, strangers).empty());
    EXPECT_EQ(choose_bootstrap_source(seedless.identity(), strangers), BootstrapSource{BootstrapSource::Unavailable{}});
}

TEST(NetworkManifest, IdentityAcceptsOnIdAndHashAlone) {
    // accepts compares only the network id and the manifest hash, case-sensitively; the seed
    // addresses on either side play no part.
    const NetworkIdentity id{"net", "h", {addr("[::1]:1")}};
    EXPECT_TRUE(id.accepts(NetworkIdentity{"net", "h", {}}));
    EXPECT_FALSE(id.accepts(NetworkIdentity{"net", "H", {addr("[::1]:1")}}));
    EXPECT_FALSE(id.accepts(NetworkIdentity{"net2", "h", {addr("[::1]:1")}}));
}

TEST(TransportPolicy, SeedsAreTestedInOrder) {
    struct Case {
        std::vector<CloudSeed> seeds;
        const char* error;  // nullptr: the manifest passes
    };
    // Seeds are checked one at a time in list order and the first failing seed's error is
    // returned; within a seed the address is checked before the flag, so the last case reports the
    // IPv4 address rather than the missing flag. An empty list passes, and an IPv4-mapped IPv6
    // address counts as IPv6.
    const Case cases[] = {
        {{}, nullptr},
        {{seed("v6", "[2001:db8::1]:7001", true)}, nullptr},
        {{seed("mapped", "[::ffff:192.0.2.1]:7001", true)}, nullptr},
        {{seed("v4", "192.0.2.1:7001", true)}, "KIV cloud network endpoints must be IPv6 UDP only: 192.0.2.1:7001"},
        {{seed("loose", "[2001:db8::1]:7001", false)}, "KIV cloud seed loose must be marked ipv6_only"},
        {{seed("loose", "[2001:db8::1]:7001", false), seed("v4", "192.0.2.1:7001", true)},
         "KIV cloud seed loose must be marked ipv6_only"},
        {{seed("v6", "[2001:db8::1]:7001", true), seed("v4", "192.0.2.1:7001", false)},
         "KIV cloud network endpoints must be IPv6 UDP only: 192.0.2.1:7001"},
    };
    // Each case is validated as a manifest of its own; ASSERT_FALSE stops the test at the first
    // case that passes unexpectedly.
    for (const Case& c : cases) {
        auto r = validate_kiv_transport_policy(manifest_with(c.seeds));
        if (!c.error) {
            EXPECT_TRUE(r.ok()) << r.error();
        } else {
            ASSERT_FALSE(r.ok()) << c.error;
            EXPECT_EQ(r.error(), c.error);
        }
    }
}

TEST(TransportPolicy, SingleEndpoint) {
    // With IPv4 not allowed, an IPv4 address is refused with the same text the manifest policy
    // uses.
    auto refused = validate_udp_transport_endpoint(addr("10.0.0.1:9"), false);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "KIV cloud network endpoints must be IPv6 UDP only: 10.0.0.1:9");
    // IPv4 passes only when allowed, IPv6 passes either way, and on success the address and the
    // flag come back unchanged as a pair.
    for (const auto& [text, allow] : {std::pair{"10.0.0.1:9", true}, {"[::1]:9", false}, {"[::1]:9", true}}) {
        auto r = validate_udp_transport_endpoint(addr(text), allow);
        ASSERT_TRUE(r.ok()) << text;
        EXPECT_EQ(*r, std::pair(addr(text), allow));
    }
}

// Each test gets a directory made by mkdtemp, removed recursively in TearDown with any error
// ignored.
class SeedNodesFile : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kiv-seeds-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // Writes the registry under dir_/service-registry, checks that the network's directory then
    // holds exactly one entry, seed-nodes.json, and returns that file's text, or the read error
    // text so a failure shows in the caller's comparison.
    std::string written(const KivNetworkManifest& m) {
        auto w = write_seed_registry(dir_ / "service-registry", m);
        EXPECT_TRUE(w.ok()) << w.error();
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_ / "service-registry" / m.network_id))
            names.push_back(e.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"seed-nodes.json"});
        auto text = kiv_base::read_file_text(dir_ / "service-registry" / m.network_id / "seed-nodes.json");
        return text.ok() ? *text : text.error();
    }

    fs::path dir_;
};

TEST_F(SeedNodesFile, DefaultManifest) {
    // Each seed object sits on one line indented four spaces, fields in manifest order, booleans
    // bare.
    EXPECT_EQ(written(KivNetworkManifest::default_testnet()),
              "{\n"
              "  \"seeds\": [\n"
              "    { \"name\": \"kiv-node-seed-master-001\", \"provider\": \"hetzner-cloud\", \"location\": "
              "\"hel1\", \"region\": \"EU\", \"network_zone\": \"eu-central\", \"udp_addr\": "
              "\"[2001:db8:6b69:76::1]:7001\", \"kiv-network\": \"kiv-testnet-001\", \"kiv-role\": \"seed\", "
              "\"master_seed\": true, \"ipv6_only\": true }\n"
              "  ]\n"
              "}\n");
}

// With no seed the array keeps its opening and closing lines; with two, every object line but the
// last ends in a comma.
TEST_F(SeedNodesFile, NoSeedAndTwoSeeds) {
    EXPECT_EQ(written(manifest_with({})), "{\n  \"seeds\": [\n  ]\n}\n");

    // Rewritten whole; texts go in unescaped.
    EXPECT_EQ(written(manifest_with({seed("a\"b", "192.0.2.1:1", false), seed("c", "[::1]:2", true)})),
              "{\n"
              "  \"seeds\": [\n"
              "    { \"name\": \"a\"b\", \"provider\": \"prov\", \"location\": \"loc\", \"region\": \"reg\", "
              "\"network_zone\": \"zone\", \"udp_addr\": \"192.0.2.1:1\", \"kiv-network\": \"net\", "
              "\"kiv-role\": \"role\", \"master_seed\": false, \"ipv6_only\": false },\n"
              "    { \"name\": \"c\", \"provider\": \"prov\", \"location\": \"loc\", \"region\": \"reg\", "
              "\"network_zone\": \"zone\", \"udp_addr\": \"[::1]:2\", \"kiv-network\": \"net\", "
              "\"kiv-role\": \"role\", \"master_seed\": false, \"ipv6_only\": true }\n"
              "  ]\n"
              "}\n");
}

// A network id is joined to the directory as a path is: an absolute one
// names a directory of its own, which is made and written like any other.
TEST_F(SeedNodesFile, AbsoluteNetworkIdReplacesTheDirectory) {
    KivNetworkManifest m = manifest_with({});
    // Joining this absolute id to dir_/service-registry yields the id itself, so written() reads
    // dir_/elsewhere/net and the service-registry directory is never made.
    m.network_id = (dir_ / "elsewhere" / "net").string();
    EXPECT_EQ(written(m), "{\n  \"seeds\": [\n  ]\n}\n");
    EXPECT_FALSE(fs::exists(dir_ / "service-registry"));
}

TEST_F(SeedNodesFile, Failures) {
    const KivNetworkManifest m = KivNetworkManifest::default_testnet();
    // A regular file where the registry directory should be makes directory creation fail with the
    // OS text for a path that is not a directory.
    ASSERT_TRUE(kiv_base::write_file_atomic(dir_ / "file", "x").ok());
    auto create = write_seed_registry(dir_ / "file", m);
    ASSERT_FALSE(create.ok());
    EXPECT_EQ(create.error(), "create seed registry failed: Not a directory (os error 20)");

    // A directory in the place of seed-nodes.json lets every directory be made but makes the file
    // write fail.
    ASSERT_TRUE(kiv_base::create_dir_all(dir_ / "reg" / "kiv-testnet-001" / "seed-nodes.json").ok());
    auto write = write_seed_registry(dir_ / "reg", m);
    ASSERT_FALSE(write.ok());
    EXPECT_EQ(write.error(), "write seed registry failed: Is a directory (os error 21)");
}

}  // namespace
