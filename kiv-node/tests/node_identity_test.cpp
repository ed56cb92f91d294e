/*
 * Runs init_node and status on a temporary home from TempHome and checks what they leave behind
 * and report: the exact set of files, the node state and identity records, the key pair file's
 * size and permissions, and the status text. The node UUID and static key pair are read back
 * through loaders that take the layout returned by validate_full, so every test that reads them
 * runs init_node first. Later tests damage or remove the key and identity files to pin the error
 * texts that status and load_node_uuid give.
 */
#include "kiv_node/node_identity.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include "kiv_base/hex.h"
#include "kiv_dht/node.h"
#include "kiv_node/paths.h"
#include "kiv_node/records.h"
#include "registry_test_home.h"

namespace {

namespace fs = std::filesystem;
using kiv_node::KivNetworkManifest;

// Each test starts from an empty temporary home and uses the built-in testnet manifest.
class NodeIdentityTest : public kiv_node::testing::TempHome {
protected:
    KivNetworkManifest manifest_ = KivNetworkManifest::default_testnet();

    // Lists regular files only, recursively, as paths relative to the directory; directories are
    // left out, which is why members is checked apart.
    std::set<std::string> files_under(const fs::path& dir) {
        std::set<std::string> out;
        for (auto& e : fs::recursive_directory_iterator(dir)) {
            if (e.is_regular_file()) out.insert(fs::relative(e.path(), dir).string());
        }
        return out;
    }
};

TEST_F(NodeIdentityTest, InitWritesExactlyTheNodeFiles) {
    ASSERT_TRUE(kiv_node::init_node(home_, manifest_).ok());
    // Six files: config, the key pair secret, the running marker, node state, node identity and
    // the seed registry for the manifest's network.
    EXPECT_EQ(files_under(home_), (std::set<std::string>{
                                      "kivnode/status/config/persist.toml",
                                      "kivnode/persist/secrets/kiv-node/p2p-noise-static-keypair.kivskill_frame",
                                      "kivnode/status/runtime/standard-persist.running",
                                      "kivnode/status/node-state.json",
                                      "kivnode/status/node-identity.json",
                                      "kivnode/status/service-registry/kiv-testnet-001/seed-nodes.json",
                                  }));
    // members is made but left empty, so it shows only as a directory.
    EXPECT_TRUE(fs::is_directory(home_ / "members"));
    // The node state holds the manifest's id and hash, state version 1 and the persist instance
    // name, in render_record's layout.
    EXPECT_EQ(read(home_ / "kivnode/status/node-state.json"),
              "{\n  \"network_id\": \"kiv-testnet-001\",\n"
              "  \"network_manifest_hash\": \"sha256:8bf4091959382878ca5f691287afe533ba75d7f53e5eddfb8939fc4ad3ccf0fc\",\n"
              "  \"state_version\": 1,\n  \"persist_instance\": \"standard-full\"\n}\n");

    // The key pair file: 69 bytes, owner-only, in an owner-only directory.
    fs::path key = home_ / "kivnode/persist/secrets/kiv-node/p2p-noise-static-keypair.kivskill_frame";
    EXPECT_EQ(fs::file_size(key), 69u);
    struct stat st;
    ASSERT_EQ(stat(key.c_str(), &st), 0);
    // Only the permission bits are compared; the file type bits are masked off.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(key.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // The identity file's times agree with the UUID and the pending attestation.
    std::string identity = read(home_ / "kivnode/status/node-identity.json");
    // The layout validate_full returns is what the loaders below read the UUID and key pair
    // through.
    auto layout = kiv_standard_persist::StandardPersist{kiv_node::persist_root(home_)}.validate_full();
    ASSERT_TRUE(layout.ok());
    auto uuid = kiv_node::load_node_uuid(*layout);
    ASSERT_TRUE(uuid.ok()) << uuid.error();
    // All three times come from the one timestamp held in the UUID; the information record stays
    // valid for 300000 ms, five minutes, after it.
    EXPECT_EQ(*kiv_node::json_u64_field(identity, "node_uuid_timestamp_ms"), uuid->timestamp_ms());
    EXPECT_EQ(*kiv_node::json_u64_field(identity, "kiv_info_time_ms"), uuid->timestamp_ms());
    EXPECT_EQ(*kiv_node::json_u64_field(identity, "kiv_info_valid_until_unix_ms"), uuid->timestamp_ms() + 300000);
    auto keypair = kiv_node::load_node_p2p_static_keypair(*layout);
    ASSERT_TRUE(keypair.ok());
    // The record's public key is the loaded key pair's public key as lowercase hex.
    EXPECT_EQ(*kiv_node::json_string_field(identity, "p2p_noise_static_public_key_hex"),
              kiv_base::hex_lower(keypair->public_key));
    // Eleven lines, the public key last, a line feed after the brace.
    EXPECT_EQ(std::count(identity.begin(), identity.end(), '\n'), 11);
    EXPECT_EQ(identity.substr(0, 20), "{\n  \"node_uuid_v7\": ");
    EXPECT_EQ(identity.substr(identity.size() - 4), "\"\n}\n");
}

TEST_F(NodeIdentityTest, InitTwiceMakesANewNode) {
    ASSERT_TRUE(kiv_node::init_node(home_, manifest_).ok());
    auto layout = *kiv_standard_persist::StandardPersist{kiv_node::persist_root(home_)}.validate_full();
    auto first_uuid = *kiv_node::load_node_uuid(layout);
    auto first_key = *kiv_node::load_node_p2p_static_keypair(layout);
    auto first_files = files_under(home_);
    // A second init on the same home replaces the node: a new UUID and key pair, written over the
    // same files, none added or left behind.
    ASSERT_TRUE(kiv_node::init_node(home_, manifest_).ok());
    // The layout taken before the second init names the same files, so it reads the new values.
    EXPECT_NE(*kiv_node::load_node_uuid(layout), first_uuid);
    EXPECT_NE(kiv_node::load_node_p2p_static_keypair(layout)->public_key, first_key.public_key);
    EXPECT_EQ(files_under(home_), first_files);
}

TEST_F(NodeIdentityTest, StatusText) {
    ASSERT_TRUE(kiv_node::init_node(home_, manifest_).ok());
    // status reads back what init wrote and prints one key = value line per item, with no line
    // feed after the last.
    auto text = kiv_node::status(home_, manifest_);
    ASSERT_TRUE(text.ok()) << text.error();
    auto layout = *kiv_standard_persist::StandardPersist{kiv_node::persist_root(home_)}.validate_full();
    // The key pair differs on each init, so the expected public key line is built from the loaded
    // key.
    std::string key_hex = kiv_base::hex_lower(kiv_node::load_node_p2p_static_keypair(layout)->public_key);
    EXPECT_EQ(*text, "kiv-node status\n"
                     "network_id = kiv-testnet-001\n"
                     "network_manifest_hash = sha256:8bf4091959382878ca5f691287afe533ba75d7f53e5eddfb8939fc4ad3ccf0fc\n"
                     "state_version = 1\n"
                     "persist = " + (home_ / "kivnode" / "persist").string() + "\n"
                     "p2p_static_key = present\n"
                     "p2p_static_public_key = " + key_hex + "\n"
                     "authenticated_p2p_transport = kiv_p2p_noise_xx_udp\n"
                     "kivskill_network_execution = kivskill_frame_dispatch\n"
                     "node_id = " + kiv_dht::NodeId::from_member_id(0x7FFFFFFFFFFFFFFFull).to_string() + "\n"
                     "member = sys_0\n"
                     "kivskills = 1:node-presence,2:peer-bootstrap,3:dht-lookup,4:node-enrollment,"
                     "5:runtime-upgrade-check,6:runtime-upgrade-apply,7:development-key-grant\n"
                     "message_contract_probe = 1:1");
}

TEST_F(NodeIdentityTest, StatusOfUninitialisedHomeFailsValidation) {
    // Only the prefix is compared: rfind at position 0 returns 0 only when the text starts with
    // it.
    auto text = kiv_node::status(home_, manifest_);
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error().rfind("standard KIV persist is incomplete or not running: ", 0), 0u) << text.error();
}

TEST_F(NodeIdentityTest, DamagedKeyFileTexts) {
    ASSERT_TRUE(kiv_node::init_node(home_, manifest_).ok());
    auto layout = *kiv_standard_persist::StandardPersist{kiv_node::persist_root(home_)}.validate_full();
    // The key file is found through the layout, the same place status reads it from.
    fs::path key = kiv_node::node_p2p_static_keypair_secret_path(layout);
    auto good = *kiv_base::read_file_bytes(key);
    auto as_text = [](const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); };

    auto wrong_id = good;
    wrong_id[3] = 5;  // the id is the first four bytes, big-endian
    write(key, as_text(wrong_id));
    // status loads the key pair, so a bad key file makes it fail with the parse error naming the
    // expected id 4 and the found id 5.
    auto s = kiv_node::status(home_, manifest_);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), "parse p2p static keypair secret failed: invalid payload: unexpected kdt id: expected 4, got 5");

    // One byte short, the payload no longer parses; only the prefix of the error is pinned.
    write(key, as_text(std::vector<std::uint8_t>(good.begin(), good.end() - 1)));
    s = kiv_node::status(home_, manifest_);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().rfind("parse p2p static keypair secret failed: invalid payload: ", 0), 0u) << s.error();

    auto trailing = good;
    trailing.push_back(0xAA);  // bytes after the payload are ignored
    write(key, as_text(trailing));
    // An extra byte after a whole payload still parses, so status succeeds.
    EXPECT_TRUE(kiv_node::status(home_, manifest_).ok());

    // A missing key file is reported with its full path and the OS text for a missing file.
    fs::remove(key);
    s = kiv_node::status(home_, manifest_);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), "read p2p static keypair secret " + key.string() +
                             " failed: No such file or directory (os error 2)");
}

TEST_F(NodeIdentityTest, LoadNodeUuidTexts) {
    ASSERT_TRUE(kiv_node::init_node(home_, manifest_).ok());
    auto layout = *kiv_standard_persist::StandardPersist{kiv_node::persist_root(home_)}.validate_full();
    fs::path identity = home_ / "kivnode/status/node-identity.json";
    // A record without node_uuid_v7 fails before any UUID parsing.
    write(identity, "{\n  \"other\": \"x\"\n}\n");
    EXPECT_EQ(kiv_node::load_node_uuid(layout).error(), "record missing string field node_uuid_v7");
    // "not-a-uuid" has 8 characters once its dashes are dropped, so the digit-count check fails
    // first.
    write(identity, "{\n  \"node_uuid_v7\": \"not-a-uuid\"\n}\n");
    EXPECT_EQ(kiv_node::load_node_uuid(layout).error(), "node UUID must contain 32 hexadecimal digits");
    // With the file gone, the read error names the identity file's path.
    fs::remove(identity);
    EXPECT_EQ(kiv_node::load_node_uuid(layout).error(),
              "read node identity " + identity.string() + " failed: No such file or directory (os error 2)");
}

}  // namespace
