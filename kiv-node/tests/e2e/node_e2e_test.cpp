// `init`, `status` and `peers` run as processes on temporary homes.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <ostream>
#include <string>
#include <vector>

#include "e2e_common.h"
#include "kiv_base/socket_addr.h"
#include "process.h"

namespace kiv_e2e {
namespace {

namespace fs = std::filesystem;

// The error_code overload turns a missing directory into an empty set instead of an exception.
std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) names.insert(entry.path().filename().string());
    return names;
}

// Two lowercase digits per byte, high nibble first, so byte 0x4f gives "4f". Reading bytes as
// unsigned char keeps values of 0x80 and above as valid indexes.
std::string hex_of(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The text between prefix and suffix when line is exactly prefix, text, suffix;
// empty otherwise.
std::string between(const std::string& line, const std::string& prefix, const std::string& suffix) {
    // The size check comes first so the compare below stays in range. It also rejects overlapping
    // matches: prefix "ab" and suffix "bc" on "abc" give empty. With prefix `"a": "` and suffix
    // `",`, the line `"a": "x",` gives x.
    if (line.size() < prefix.size() + suffix.size() || line.rfind(prefix, 0) != 0 ||
        line.compare(line.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return "";
    }
    return line.substr(prefix.size(), line.size() - prefix.size() - suffix.size());
}

// Failures are recorded and a value is still returned, so a test can go on. Empty text gives 0.
std::uint64_t number(const std::string& digits) {
    EXPECT_FALSE(digits.empty());
    EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << digits;
    return digits.empty() ? 0 : std::stoull(digits);
}

// The default seed: an IPv6 address on port 7001, written in its usual text form.
bool is_seed_address(const std::string& text) {
    // The round-trip comparison accepts only text already in printed form. "[0:0::1]:7001" parses,
    // but prints as "[::1]:7001" and so fails.
    auto addr = kiv_base::SocketAddr::parse(text);
    return addr.ok() && addr->is_ipv6() && addr->port() == 7001 && addr->to_string() == text;
}

// One fresh home per test, two levels below the temporary directory.
class NodeHome : public ::testing::Test {
protected:
    TempDir tmp;
    // Not made yet: init creates it with its parents.
    fs::path home = tmp.path() / "nodes" / "a";
    // The paths that init creates and that status requires.
    fs::path kivnode = home / "kivnode";
    fs::path persist = kivnode / "persist";
    fs::path status_dir = kivnode / "status";
};

TEST_F(NodeHome, InitThenStatus) {
    Outcome init = run_node({"init", "--kiv-home", home.string()});
    ASSERT_EQ(init.status, 0) << init.err;
    EXPECT_EQ(init.err, "");
    EXPECT_EQ(init.out, join_lines({"kiv-node initialised", "network_id = kiv-testnet-001",
                                    "kiv_home = " + home.string(), "persist = " + persist.string(),
                                    "persist_instance = standard-full"}));

    Outcome status = run_node({"status", "--kiv-home", home.string()});
    ASSERT_EQ(status.status, 0) << status.err;
    EXPECT_EQ(status.err, "");
    const auto lines = lines_of(status.out);
    // The exact count guards against extra lines. The full comparison with the expected lines
    // comes at the end.
    ASSERT_EQ(lines.size(), 13u) << status.out;
    // The status text is printed with one line feed after its last line.
    EXPECT_EQ(status.out.back(), '\n');
    EXPECT_EQ(status.out.find("\n\n"), std::string::npos);

    // init and status must report the same persist path.
    EXPECT_EQ(value_of(status.out, "persist"), value_of(init.out, "persist"));

    auto key = read_text(persist / "secrets" / "kiv-node" / "p2p-noise-static-keypair.kivskill_frame");
    ASSERT_TRUE(key);
    ASSERT_EQ(key->size(), 69u);
    // The public key is the 32 bytes after the 5-byte header, and status prints it in hex.
    const std::string public_hex = hex_of(key->substr(5, 32));

    const std::vector<std::string> expected = {
        "kiv-node status",
        "network_id = kiv-testnet-001",
        std::string("network_manifest_hash = ") + kManifestHash,
        "state_version = 1",
        "persist = " + persist.string(),
        "p2p_static_key = present",
        "p2p_static_public_key = " + public_hex,
        "authenticated_p2p_transport = kiv_p2p_noise_xx_udp",
        "kivskill_network_execution = kivskill_frame_dispatch",
        // SHA-256 of "kivnetwork-member-" and the member id 2^63 - 1 little-endian, first 8 bytes.
        "node_id = 638f9a9227a736ed",
        "member = sys_0",
        std::string("kivskills = ") + kSkillSummary,
        "message_contract_probe = 1:1",
    };
    // Compared as a whole vector, so order and count both matter.
    EXPECT_EQ(lines, expected);
}

TEST_F(NodeHome, InitWritesTheNodeFiles) {
    ASSERT_NO_FATAL_FAILURE(init_home(home));

    // members sits directly under the home, beside kivnode rather than inside it.
    EXPECT_TRUE(fs::is_directory(home / "members"));
    for (const fs::path& dir :
         {persist, persist / "secrets", persist / "lmdb", persist / "ltr", kivnode / "repository", status_dir,
          status_dir / "config", status_dir / "index", status_dir / "backups", status_dir / "service-registry",
          status_dir / "service-inventory", status_dir / "runtime", kivnode / "tmp"}) {
        EXPECT_TRUE(fs::is_directory(dir)) << dir;
    }
    EXPECT_TRUE(fs::is_regular_file(status_dir / "config" / "persist.toml"));
    // read_text yields an optional, which compares equal only when the file exists and its text
    // matches.
    EXPECT_EQ(read_text(status_dir / "runtime" / "standard-persist.running"), "running\n");

    EXPECT_EQ(read_text(status_dir / "node-state.json"),
              std::string("{\n  \"network_id\": \"kiv-testnet-001\",\n  \"network_manifest_hash\": \"") +
                  kManifestHash + "\",\n  \"state_version\": 1,\n  \"persist_instance\": \"standard-full\"\n}\n");

    // The key pair: a numbered kdt with id 4 and a 64-byte payload, readable by its owner only.
    const fs::path key_path = persist / "secrets" / "kiv-node" / "p2p-noise-static-keypair.kivskill_frame";
    auto key = read_text(key_path);
    ASSERT_TRUE(key);
    ASSERT_EQ(key->size(), 69u);
    // Four bytes holding the id 4, then 0x40, which is 64: 5 header bytes plus the 64-byte payload
    // make 69.
    EXPECT_EQ(key->substr(0, 5), std::string("\x00\x00\x00\x04\x40", 5));
    struct stat st {};
    ASSERT_EQ(stat(key_path.c_str(), &st), 0);
    // Mode bits 077 are the group and other permissions. Both the key file and its directory must
    // have none.
    EXPECT_EQ(st.st_mode & 077, 0u) << std::oct << st.st_mode;
    ASSERT_EQ(stat(key_path.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u) << std::oct << st.st_mode;

    auto identity = read_text(status_dir / "node-identity.json");
    ASSERT_TRUE(identity);
    const auto id_lines = lines_of(*identity);
    // Braces on the first and last lines, with nine fields in fixed order between them.
    ASSERT_EQ(id_lines.size(), 11u) << *identity;
    EXPECT_EQ(identity->back(), '\n');
    EXPECT_EQ(id_lines[0], "{");
    EXPECT_EQ(id_lines[10], "}");
    // The UUID is written as 32 hex digits without hyphens.
    const std::string uuid = between(id_lines[1], "  \"node_uuid_v7\": \"", "\",");
    ASSERT_EQ(uuid.size(), 32u) << id_lines[1];
    EXPECT_EQ(uuid.find_first_not_of("0123456789abcdef"), std::string::npos);
    // Index 12 is the UUID version nibble, which is 7 here. Index 16 is the variant nibble, which
    // must be 8, 9, a or b.
    EXPECT_EQ(uuid[12], '7');
    EXPECT_NE(std::string("89ab").find(uuid[16]), std::string::npos);
    const std::uint64_t stamp = number(between(id_lines[2], "  \"node_uuid_timestamp_ms\": ", ","));
    // The first 12 hex digits are the 48-bit millisecond timestamp, so 01a2658bf200 must equal
    // 1797000000000.
    EXPECT_EQ(std::stoull(uuid.substr(0, 12), nullptr, 16), stamp);
    EXPECT_EQ(number(between(id_lines[3], "  \"kiv_info_time_ms\": ", ",")), stamp);
    EXPECT_EQ(id_lines[4].rfind("  \"kiv_info_source\": \"", 0), 0u) << id_lines[4];
    EXPECT_EQ(number(between(id_lines[5], "  \"kiv_info_issued_at_unix_ms\": ", ",")), stamp);
    // The time that init records is valid for 300000 ms from its stamp.
    EXPECT_EQ(number(between(id_lines[6], "  \"kiv_info_valid_until_unix_ms\": ", ",")), stamp + 300000);
    EXPECT_EQ(id_lines[7].rfind("  \"kiv_info_nonce\": \"", 0), 0u) << id_lines[7];
    EXPECT_EQ(id_lines[8].rfind("  \"kiv_info_signature\": \"", 0), 0u) << id_lines[8];
    EXPECT_EQ(between(id_lines[9], "  \"p2p_noise_static_public_key_hex\": \"", "\""), hex_of(key->substr(5, 32)));

    // The seed list is stored per network id.
    auto seeds = read_text(status_dir / "service-registry" / "kiv-testnet-001" / "seed-nodes.json");
    ASSERT_TRUE(seeds);
    const auto seed_lines = lines_of(*seeds);
    ASSERT_EQ(seed_lines.size(), 5u) << *seeds;
    EXPECT_EQ(seeds->back(), '\n');
    EXPECT_EQ(seed_lines[0], "{");
    EXPECT_EQ(seed_lines[1], "  \"seeds\": [");
    // The seed entry is fixed text except for the address, which must be the canonical IPv6 seed
    // on port 7001.
    EXPECT_TRUE(is_seed_address(between(
        seed_lines[2],
        "    { \"name\": \"kiv-node-seed-master-001\", \"provider\": \"hetzner-cloud\", \"location\": \"hel1\", "
        "\"region\": \"EU\", \"network_zone\": \"eu-central\", \"udp_addr\": \"",
        "\", \"kiv-network\": \"kiv-testnet-001\", \"kiv-role\": \"seed\", \"master_seed\": true, \"ipv6_only\": "
        "true }")))
        << seed_lines[2];
    EXPECT_EQ(seed_lines[3], "  ]");
    EXPECT_EQ(seed_lines[4], "}");
}

// A second init replaces the identity and the key pair, but must leave the same file names. That
// means no extra copies or leftover files next to them.
TEST_F(NodeHome, InitTwiceMakesANewIdentityAndLeavesOneCopyOfEachFile) {
    ASSERT_NO_FATAL_FAILURE(init_home(home));
    const std::string first_uuid = node_uuid_of(home);
    Outcome first_status = run_node({"status", "--kiv-home", home.string()});
    const auto status_names = names_in(status_dir);
    const auto secret_names = names_in(persist / "secrets" / "kiv-node");

    ASSERT_NO_FATAL_FAILURE(init_home(home));
    Outcome second_status = run_node({"status", "--kiv-home", home.string()});
    EXPECT_NE(node_uuid_of(home), first_uuid);
    EXPECT_NE(value_of(second_status.out, "p2p_static_public_key"), value_of(first_status.out, "p2p_static_public_key"));
    EXPECT_EQ(names_in(status_dir), status_names);
    EXPECT_EQ(names_in(persist / "secrets" / "kiv-node"), secret_names);
    // The secrets directory holds the key pair file and nothing else.
    EXPECT_EQ(secret_names, std::set<std::string>{"p2p-noise-static-keypair.kivskill_frame"});
}

// Without init, status exits 1 and lists every missing path. Directories come first, then the two
// files.
TEST_F(NodeHome, StatusWithoutInitNamesEveryMissingPathAndCreatesNothing) {
    Outcome o = run_node({"status", "--kiv-home", home.string()});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    std::string missing;
    for (const fs::path& p :
         {persist, persist / "secrets", persist / "lmdb", persist / "ltr", kivnode / "repository", status_dir,
          status_dir / "config", status_dir / "index", status_dir / "backups", status_dir / "service-registry",
          status_dir / "service-inventory", status_dir / "runtime", kivnode / "tmp",
          status_dir / "config" / "persist.toml", status_dir / "runtime" / "standard-persist.running"}) {
        // The paths are joined with ", " and have no leading separator.
        missing += (missing.empty() ? "" : ", ") + p.string();
    }
    EXPECT_EQ(o.err, "standard KIV persist is incomplete or not running: " + missing + "\n");
    EXPECT_FALSE(fs::exists(home));
}

// ---- peers: no home, the seed line, LAN peers filtered by network and hash ----

// The seed's address in the seed line of `peers`; empty when the line has another form.
std::string seed_line_address(const std::string& line) {
    // The seed line is fixed text except for the udp_addr value.
    return between(line,
                   "seed = kiv-node-seed-master-001 provider=hetzner-cloud location=hel1 region=EU "
                   "network_zone=eu-central udp_addr=",
                   " kiv-network=kiv-testnet-001 kiv-role=seed master_seed=true");
}

// One parameterised peers run: the --lan-peer inputs, the peers expected back, and the expected
// bootstrap choice.
struct PeersCase {
    const char* name;
    std::vector<std::string> lan_peers;
    std::vector<std::string> listed;  // the lan_peer_udp lines expected before the seed line
    std::string bootstrap;            // empty: the seed's address
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const PeersCase& c, std::ostream* os) { *os << c.name; }

// Each instance runs on its own temporary directory.
class PeersTest : public ::testing::TestWithParam<PeersCase> {};

TEST_P(PeersTest, ListsMatchingPeersThenTheSeedAndChooses) {
    TempDir tmp;
    const fs::path home = tmp.path() / "unused-home";
    // home is never created. peers is given a path only so that the test can confirm it stays
    // absent.
    std::vector<std::string> args = {"peers", "--kiv-home", home.string()};
    // Each LAN peer is passed as its own --lan-peer option, in list order.
    for (const std::string& p : GetParam().lan_peers) {
        args.push_back("--lan-peer");
        args.push_back(p);
    }
    Outcome o = run_node(args);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    const auto lines = lines_of(o.out);
    const auto& listed = GetParam().listed;
    // The listed peers, then the seed line, then the bootstrap line.
    ASSERT_EQ(lines.size(), listed.size() + 2) << o.out;
    for (std::size_t i = 0; i < listed.size(); ++i) EXPECT_EQ(lines[i], "lan_peer_udp = " + listed[i]);
    const std::string seed = seed_line_address(lines[listed.size()]);
    ASSERT_TRUE(is_seed_address(seed)) << lines[listed.size()];
    // With no matching LAN peer, bootstrap falls back to the seed address read from the seed line.
    const std::string expected_bootstrap = GetParam().bootstrap.empty()
                                               ? "bootstrap = seed_udp " + seed
                                               : "bootstrap = lan_peer_udp " + GetParam().bootstrap;
    EXPECT_EQ(lines.back(), expected_bootstrap);
    // peers reads no home and makes none.
    EXPECT_FALSE(fs::exists(home));
}

// Peers carrying kOtherHash must be filtered out. kHash is the node's own manifest hash.
const std::string kHash = kManifestHash;
const std::string kOtherHash = "sha256:0000000000000000000000000000000000000000000000000000000000000000";

// An address alone matches. A wrong network, an empty network or a wrong hash drops the peer. Of
// several matches, the first one is chosen, and a field after the hash is ignored.
INSTANTIATE_TEST_SUITE_P(
    Node, PeersTest,
    ::testing::Values(
        PeersCase{"NoLanPeer", {}, {}, ""},
        // The address is printed in its compressed form.
        PeersCase{"AddressAloneMatches", {"[0:0::1]:7001"}, {"[::1]:7001"}, "[::1]:7001"},
        PeersCase{"OtherHashIsIgnored", {"192.0.2.1:7001,kiv-testnet-001," + kOtherHash}, {}, ""},
        PeersCase{"OtherNetworkIsIgnored", {"192.0.2.2:7001,kiv-testnet-002"}, {}, ""},
        PeersCase{"EmptyNetworkIdIsIgnored", {"192.0.2.3:7001,"}, {}, ""},
        PeersCase{"FirstMatchingPeerIsChosen",
                  {"192.0.2.1:7001,kiv-testnet-001," + kOtherHash, "192.0.2.4:7001,kiv-testnet-001," + kHash,
                   "192.0.2.5:7001,kiv-testnet-001," + kHash + ",ignored"},
                  {"192.0.2.4:7001", "192.0.2.5:7001"},
                  "192.0.2.4:7001"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kiv_e2e
