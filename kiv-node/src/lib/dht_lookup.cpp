/*
 * Answers a node presence lookup from the seed presence registry on disk and shapes the answer as
 * DHT data. dht_lookup_node_presence validates the home and requires the seed skill to be enabled.
 * It reads the record file named after the UUID in the manifest's network directory and checks its
 * network id and manifest hash. It then converts the record with
 * seed_presence_record_to_dht_presence and derives the UDP addresses and the preferred connection
 * path from the result. dht_node_lookup_lines renders that outcome as "key = value" lines.
 */
#include "kiv_node/dht_lookup.h"

#include <algorithm>
#include <utility>

#include "kiv_base/bytes.h"
#include "kiv_base/file.h"
#include "kiv_base/hex.h"
#include "kiv_base/path.h"
#include "kiv_node/paths.h"
#include "kiv_node/records.h"

namespace kiv_node {

namespace fs = std::filesystem;
using kiv_base::err;
using kiv_base::Result;
using kiv_base::SocketAddr;

namespace {

// Every converted record claims this 300-second lifetime; nothing here compares a record's age
// with it.
constexpr std::uint32_t kPresenceTtlSecs = 300;

}  // namespace

// A one-byte tag, then the identifier: 0x01 and member_id in big-endian order for a member key,
// 0x02 and the UUID's bytes for a node key, so the two kinds never share a first byte.
std::vector<std::uint8_t> DhtLookupKey::encode() const {
    std::vector<std::uint8_t> out;
    if (const auto* m = std::get_if<Member>(&value)) {
        out.reserve(9);
        out.push_back(0x01);
        kiv_base::append_big_endian(out, m->member_id);
    } else {
        const auto& uuid = std::get<Node>(value).node_uuid.bytes();
        out.reserve(1 + uuid.size());
        out.push_back(0x02);
        out.insert(out.end(), uuid.begin(), uuid.end());
    }
    return out;
}

// The UUID's bytes are written twice, back to back, so for a 16-byte UUID the id's bytes 0-15 and
// 16-31 are equal. id.bytes must hold at least twice the UUID's length.
kiv_dht::NodeId dht_node_id_for_node_uuid(const NodeUuidV7& node_uuid) {
    kiv_dht::NodeId id;
    const auto& uuid = node_uuid.bytes();
    std::copy(uuid.begin(), uuid.end(), id.bytes.begin());
    std::copy(uuid.begin(), uuid.end(), id.bytes.begin() + uuid.size());
    return id;
}

kiv_dht::DhtNodePresenceRecord seed_presence_record_to_dht_presence(const SeedPresenceRecord& record) {
    // Whether an address was advertised is the only input that changes the NAT kind and the
    // port-forward advertised flag; the relay, proximity and lease fields are fixed at off or
    // zero.
    const bool advertised = record.advertised_udp_addr.has_value();
    kiv_dht::DhtNodePresenceRecord presence;
    presence.member_id = 0;
    presence.dht_node_id = dht_node_id_for_node_uuid(record.node_uuid_v7);
    presence.endpoints.push_back(kiv_dht::SessionEndpoint{
        record.advertised_udp_addr, record.observed_udp_addr, kiv_dht::TransportProtocol::Udp});
    presence.nat.nat_kind = advertised ? kiv_dht::NatKind::Open : kiv_dht::NatKind::Unknown;
    presence.nat.ice_usable = true;
    presence.port_forward.lease_expires_unix_secs = 0;
    presence.port_forward.advertised = advertised;
    presence.port_forward.usable = false;
    presence.relay.offers_relay = false;
    presence.relay.accepts_relayed = false;
    presence.relay.relays_udp = false;
    presence.relay.relays_tcp = false;
    presence.relay.relay_available = false;
    presence.proximity.region.reset();
    presence.proximity.region_rtt_ms = 0;
    // Both freshness values come from last_seen_unix_ms: a last-seen of 123456 ms gives sequence
    // 123456 and updated_unix_secs 123, because the division truncates.
    presence.freshness.sequence = record.last_seen_unix_ms;
    presence.freshness.updated_unix_secs = record.last_seen_unix_ms / 1000;
    presence.freshness.ttl_secs = kPresenceTtlSecs;
    return presence;
}

// Within each UDP endpoint the advertised address comes before the observed one; equal addresses
// appear twice, and endpoints of other protocols are skipped.
std::vector<SocketAddr> dht_presence_udp_addrs(const kiv_dht::DhtNodePresenceRecord& presence) {
    std::vector<SocketAddr> addrs;
    for (const auto& endpoint : presence.endpoints) {
        if (endpoint.protocol != kiv_dht::TransportProtocol::Udp) continue;
        if (endpoint.advertised_addr) addrs.push_back(*endpoint.advertised_addr);
        if (endpoint.observed_addr) addrs.push_back(*endpoint.observed_addr);
    }
    return addrs;
}

Result<std::optional<NodePresenceLookup>, std::string> dht_lookup_node_presence(const fs::path& home,
                                                                               const KivNetworkManifest& manifest,
                                                                               const NodeUuidV7& node_uuid) {
    using Maybe = std::optional<NodePresenceLookup>;
    auto layout = validate_home(home);
    if (!layout) return err(std::move(layout).error());
    // Enablement is checked before any path is built, so a disabled skill fails even for a node
    // without a record.
    if (!is_kiv_seed_skill_enabled_for_layout(*layout)) return err(seed_skill_not_enabled_text());

    fs::path file =
        seed_presence_record_file(seed_presence_registry_dir(layout->root, manifest.network_id), node_uuid);
    // A missing record file is a success with nothing. A file that cannot be read, or that does
    // not match the manifest, is an error.
    if (!kiv_base::is_file(file)) return Maybe{};

    auto record = read_seed_presence_record(file);
    if (!record) return err(std::move(record).error());
    if (record->network_id != manifest.network_id)
        return err("seed presence network mismatch: expected " + manifest.network_id + ", got " +
                   record->network_id);
    if (record->network_manifest_hash != manifest.manifest_hash)
        return err("seed presence manifest mismatch: expected " + manifest.manifest_hash + ", got " +
                   record->network_manifest_hash);

    // The file name alone selects the record: the UUID stored inside is not
    // compared with the one looked up, and it is the stored one that names
    // the DHT node.
    kiv_dht::DhtNodePresenceRecord presence = seed_presence_record_to_dht_presence(*record);
    std::vector<SocketAddr> udp_addrs = dht_presence_udp_addrs(presence);
    kiv_dht::ConnectionPath path = presence.preferred_connection_path();
    return Maybe{NodePresenceLookup{std::move(file), std::move(presence), std::move(udp_addrs), std::move(path),
                                    DhtLookupKey::node(node_uuid)}};
}

// Lookup errors pass through unchanged. The dht_lookup and node_uuid lines always come first. Then
// comes either found = false alone, or found = true, seven fields and one udp_addr line per
// address in dht_presence_udp_addrs order.
Result<std::vector<std::string>, std::string> dht_node_lookup_lines(const fs::path& home,
                                                                    const KivNetworkManifest& manifest,
                                                                    const NodeUuidV7& node_uuid) {
    auto lookup = dht_lookup_node_presence(home, manifest, node_uuid);
    if (!lookup) return err(std::move(lookup).error());

    std::vector<std::string> lines;
    lines.push_back("dht_lookup = node");
    lines.push_back("node_uuid = " + node_uuid.to_string());
    if (!*lookup) {
        lines.push_back("found = false");
        return lines;
    }
    const NodePresenceLookup& found = **lookup;
    lines.push_back("found = true");
    lines.push_back("dht_key_hex = " + kiv_base::hex_lower(found.key.encode()));
    lines.push_back("dht_node_id = " + found.presence.dht_node_id.to_string());
    lines.push_back("member_id = " + std::to_string(found.presence.member_id));
    lines.push_back("freshness_seq = " + std::to_string(found.presence.freshness.sequence));
    lines.push_back("ttl_secs = " + std::to_string(found.presence.freshness.ttl_secs));
    lines.push_back("connection_path = " + std::string(found.connection_path.label()));
    lines.push_back("source = " + kiv_base::path_text(found.source));
    for (const SocketAddr& addr : found.udp_addrs) lines.push_back("udp_addr = " + addr.to_string());
    return lines;
}

}  // namespace kiv_node
