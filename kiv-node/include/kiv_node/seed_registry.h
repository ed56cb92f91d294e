#pragma once
// The packaged seed skill's files in the status directory, and the seed
// presence registry: one JSON record per advertising node, in one directory
// per network id, written by the node service and read by the listing and the
// DHT presence lookup. Also the presence advertisement body and its reading
// on the receiving side.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kiv_base/result.h"
#include "kiv_base/socket_addr.h"
#include "kiv_node/network.h"
#include "kiv_node/node_uuid.h"
#include "kiv_node/skills.h"
#include "kiv_standard_persist/standard_persist.h"

namespace kiv_node {

// One advertising node as the registry keeps it; the field names are the
// record file's keys.
struct SeedPresenceRecord {
    std::string network_id;
    // As the advertiser sent it; never compared on receipt.
    std::string network_manifest_hash;
    NodeUuidV7 node_uuid_v7;
    // The transport session's peer address, never a value from the body.
    kiv_base::SocketAddr observed_udp_addr;
    std::optional<kiv_base::SocketAddr> advertised_udp_addr;
    std::uint64_t first_seen_unix_ms = 0;
    std::uint64_t last_seen_unix_ms = 0;
    std::string source;

    bool operator==(const SeedPresenceRecord&) const = default;
};

// status/skills/kiv-seed-skill
std::filesystem::path kiv_seed_skill_dir(const kiv_standard_persist::StandardPersistLayout& layout);
// The `enabled` marker in the seed skill directory.
std::filesystem::path kiv_seed_skill_enabled_marker(const kiv_standard_persist::StandardPersistLayout& layout);

// True when the marker is an existing regular file (a link is followed); its
// content is never read. Never fails.
bool is_kiv_seed_skill_enabled_for_layout(const kiv_standard_persist::StandardPersistLayout& layout);
kiv_base::Result<bool, std::string> is_kiv_seed_skill_enabled(const std::filesystem::path& home);

// Writes the skill manifest and the enabled marker; gives the marker's path.
kiv_base::Result<std::filesystem::path, std::string> enable_kiv_seed_skill(const std::filesystem::path& home);

// The failure of every registry read while the seed skill is disabled.
std::string seed_skill_not_enabled_text();

// One line: "skill = kiv-seed-skill source=packaged-local enabled={true|false}".
kiv_base::Result<std::vector<std::string>, std::string> skill_list_lines(const std::filesystem::path& home);

// The parent of persist_root (persist_root itself without a parent), then
// status/service-registry/{network_id}/node-presence.
std::filesystem::path seed_presence_registry_dir(const std::filesystem::path& persist_root,
                                                 std::string_view network_id);
// The record file of a node in a registry directory: "{uuid}.json".
std::filesystem::path seed_presence_record_file(const std::filesystem::path& registry_dir,
                                                const NodeUuidV7& node_uuid);

std::string render_seed_presence_record(const SeedPresenceRecord& record);

// Writes the record over the node's file, keeping the first-seen time of the
// stored file when that file yields one. Gives the file's path.
kiv_base::Result<std::filesystem::path, std::string> write_seed_presence_record(
    const std::filesystem::path& persist_root, const SeedPresenceRecord& record);

kiv_base::Result<SeedPresenceRecord, std::string> read_seed_presence_record(const std::filesystem::path& path);

// The topic of a presence advertisement, sent and recognised.
inline constexpr std::string_view kPresenceAdvertiseTopic = "presence.advertise";

// The body of a "presence.advertise" message: five key=value lines.
std::string render_presence_advertisement(const KivNetworkManifest& manifest, const NodeUuidV7& node_uuid,
                                          const std::optional<kiv_base::SocketAddr>& advertised_udp_addr,
                                          std::uint64_t observed_at_unix_ms);

// The record a received message asks to be kept, or nothing when the message
// is no presence advertisement (another topic, or a body without network_id).
kiv_base::Result<std::optional<SeedPresenceRecord>, std::string> seed_presence_record_from_message(
    std::string_view expected_network_id, const kiv_base::SocketAddr& sender, const KivSkillMessage& message);

// One line per record file of the manifest's network, sorted by their bytes.
kiv_base::Result<std::vector<std::string>, std::string> seed_presence_lines(const std::filesystem::path& home,
                                                                            const KivNetworkManifest& manifest);

}  // namespace kiv_node
