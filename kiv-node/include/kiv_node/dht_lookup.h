#pragma once
// DHT-style presence lookups answered from the node's own seed presence
// registry: one registry file is read and recast as the DHT library's
// presence record. No message is sent and no routing table is consulted.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kiv_base/result.h"
#include "kiv_base/socket_addr.h"
#include "kiv_dht/node.h"
#include "kiv_dht/presence.h"
#include "kiv_node/network.h"
#include "kiv_node/node_uuid.h"
#include "kiv_node/seed_registry.h"

namespace kiv_node {

// The key of a presence lookup: a member id or a node UUID.
struct DhtLookupKey {
    struct Member {
        std::uint64_t member_id = 0;
        bool operator==(const Member&) const = default;
    };
    struct Node {
        NodeUuidV7 node_uuid;
        bool operator==(const Node&) const = default;
    };

    std::variant<Member, Node> value;

    static DhtLookupKey member(std::uint64_t member_id) { return DhtLookupKey{Member{member_id}}; }
    static DhtLookupKey node(const NodeUuidV7& node_uuid) { return DhtLookupKey{Node{node_uuid}}; }

    // Member: 0x01 then the id as 8 bytes big-endian (9 bytes).
    // Node: 0x02 then the UUID's 16 bytes (17 bytes).
    std::vector<std::uint8_t> encode() const;

    bool operator==(const DhtLookupKey&) const = default;
};

// A lookup that found a record.
struct NodePresenceLookup {
    // The registry file that was read.
    std::filesystem::path source;
    kiv_dht::DhtNodePresenceRecord presence;
    std::vector<kiv_base::SocketAddr> udp_addrs;
    kiv_dht::ConnectionPath connection_path;
    // Always the Node form of the UUID that was looked up.
    DhtLookupKey key;
};

// The UUID's 16 bytes followed by the same 16 bytes again.
kiv_dht::NodeId dht_node_id_for_node_uuid(const NodeUuidV7& node_uuid);

// Never fails; with the values chosen here the preferred connection path is
// always DirectIce with the record's single UDP endpoint.
kiv_dht::DhtNodePresenceRecord seed_presence_record_to_dht_presence(const SeedPresenceRecord& record);

// For each UDP endpoint in order: its advertised address, then its observed
// address, each when present.
std::vector<kiv_base::SocketAddr> dht_presence_udp_addrs(const kiv_dht::DhtNodePresenceRecord& presence);

// Nothing when the registry holds no file for the UUID. A record of another
// network or manifest is an error, not a miss.
kiv_base::Result<std::optional<NodePresenceLookup>, std::string> dht_lookup_node_presence(
    const std::filesystem::path& home, const KivNetworkManifest& manifest, const NodeUuidV7& node_uuid);

kiv_base::Result<std::vector<std::string>, std::string> dht_node_lookup_lines(const std::filesystem::path& home,
                                                                              const KivNetworkManifest& manifest,
                                                                              const NodeUuidV7& node_uuid);

}  // namespace kiv_node
