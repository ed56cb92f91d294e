/*
 * Describes the KIV network a node joins: a manifest holding its network id, manifest hash and
 * cloud seeds, the identity derived from it, and the choice of bootstrap source. identity() copies
 * the id, hash and seed UDP addresses. peer_lines and choose_bootstrap_source then compare LAN
 * peer advertisements against that identity, so only peers with the same network id and manifest
 * hash are used. The transport checks reject IPv4 addresses for cloud seeds outright, and for
 * other endpoints unless IPv4 is allowed. write_seed_registry stores the seeds as JSON under a
 * directory named after the network id.
 */
#include "kiv_node/network.h"

#include <cstdint>

#include "kiv_base/file.h"
#include "kiv_base/path.h"

namespace kiv_node {

namespace fs = std::filesystem;
using kiv_base::err;
using kiv_base::Result;
using kiv_base::SocketAddr;

namespace {

// Used as the port of the default testnet seed and of the default bind address.
constexpr std::uint16_t kKivUdpPort = 7001;

// Both fields must be equal, so a peer with the same network id but a different manifest hash is
// ignored.
bool matches(const PeerAdvertisement& peer, const NetworkIdentity& identity) {
    return peer.network_id == identity.network_id && peer.manifest_hash == identity.manifest_hash;
}

const char* flag_text(bool flag) { return flag ? "true" : "false"; }

std::string ipv4_endpoint_text(const SocketAddr& addr) {
    return "KIV cloud network endpoints must be IPv6 UDP only: " + addr.to_string();
}

// Writes one JSON object per seed, indented four spaces to sit inside the seeds array that
// write_seed_registry opens. String fields are placed between quotes as they stand, and the two
// flags are written as bare true or false.
std::string seed_registry_line(const CloudSeed& seed) {
    return "    { \"name\": \"" + seed.name + "\", \"provider\": \"" + seed.provider + "\", \"location\": \"" +
           seed.location + "\", \"region\": \"" + seed.region + "\", \"network_zone\": \"" + seed.network_zone +
           "\", \"udp_addr\": \"" + seed.udp_addr.to_string() + "\", \"kiv-network\": \"" + seed.kiv_network +
           "\", \"kiv-role\": \"" + seed.kiv_role + "\", \"master_seed\": " + flag_text(seed.master_seed) +
           ", \"ipv6_only\": " + flag_text(seed.ipv6_only) + " }";
}

}  // namespace

// Applies the same test as matches, but between two identities; seed addresses play no part.
bool NetworkIdentity::accepts(const NetworkIdentity& other) const {
    return network_id == other.network_id && manifest_hash == other.manifest_hash;
}

KivNetworkManifest KivNetworkManifest::default_testnet() {
    // 2001:db8:6b69:76::1, in the documentation prefix.
    const SocketAddr seed_addr =
        SocketAddr::v6({0x20, 0x01, 0x0d, 0xb8, 0x6b, 0x69, 0x00, 0x76, 0, 0, 0, 0, 0, 0, 0, 0x01}, kKivUdpPort);
    // Marked ipv6_only and given an IPv6 address, so the default manifest passes
    // validate_kiv_transport_policy.
    CloudSeed seed{
        .name = "kiv-node-seed-master-001",
        .provider = "hetzner-cloud",
        .location = "hel1",
        .region = "EU",
        .network_zone = "eu-central",
        .udp_addr = seed_addr,
        .kiv_network = std::string(kDefaultTestnetNetworkId),
        .kiv_role = "seed",
        .master_seed = true,
        .ipv6_only = true,
    };
    return KivNetworkManifest{std::string(kDefaultTestnetNetworkId), std::string(kDefaultTestnetManifestHash),
                              {std::move(seed)}};
}

NetworkIdentity KivNetworkManifest::identity() const {
    // Starts with an empty address list and fills it in seed order, so front() in
    // choose_bootstrap_source is the first seed listed in the manifest.
    NetworkIdentity id{network_id, manifest_hash, {}};
    id.seed_udp_addrs.reserve(seeds.size());
    for (const CloudSeed& seed : seeds) id.seed_udp_addrs.push_back(seed.udp_addr);
    return id;
}

// LAN peer lines come first, in advertisement order and only for matching peers, followed by one
// line per seed. The ipv6_only flag appears in the registry but not in these lines.
std::vector<std::string> peer_lines(const KivNetworkManifest& manifest, const std::vector<PeerAdvertisement>& lan_peers) {
    const NetworkIdentity identity = manifest.identity();
    std::vector<std::string> lines;
    for (const PeerAdvertisement& peer : lan_peers) {
        if (matches(peer, identity)) lines.push_back("lan_peer_udp = " + peer.udp_addr.to_string());
    }
    for (const CloudSeed& seed : manifest.seeds) {
        lines.push_back("seed = " + seed.name + " provider=" + seed.provider + " location=" + seed.location +
                        " region=" + seed.region + " network_zone=" + seed.network_zone +
                        " udp_addr=" + seed.udp_addr.to_string() + " kiv-network=" + seed.kiv_network +
                        " kiv-role=" + seed.kiv_role + " master_seed=" + flag_text(seed.master_seed));
    }
    return lines;
}

// Prefers the first matching LAN peer, then the first seed address, and returns Unavailable when
// there is neither. For example, two matching peers and one seed give the first peer.
BootstrapSource choose_bootstrap_source(const NetworkIdentity& identity,
                                        const std::vector<PeerAdvertisement>& lan_peers) {
    for (const PeerAdvertisement& peer : lan_peers) {
        if (matches(peer, identity)) return BootstrapSource{BootstrapSource::LanPeerUdp{peer.udp_addr}};
    }
    if (!identity.seed_udp_addrs.empty())
        return BootstrapSource{BootstrapSource::SeedUdp{identity.seed_udp_addrs.front()}};
    return BootstrapSource{BootstrapSource::Unavailable{}};
}

Result<void, std::string> validate_kiv_transport_policy(const KivNetworkManifest& manifest) {
    for (const CloudSeed& seed : manifest.seeds) {
        // The IPv4 test runs before the flag test, so an IPv4 seed reports the address error even
        // when its flag is also false. The first offending seed ends the check.
        if (seed.udp_addr.is_ipv4()) return err(ipv4_endpoint_text(seed.udp_addr));
        if (!seed.ipv6_only) return err("KIV cloud seed " + seed.name + " must be marked ipv6_only");
    }
    return {};
}

Result<std::pair<SocketAddr, bool>, std::string> validate_udp_transport_endpoint(const SocketAddr& addr,
                                                                                   bool allow_ipv4) {
    // Returns the accepted address together with the flag as passed in, so the caller gets back
    // the allow decision alongside the endpoint.
    if (addr.is_ipv4() && !allow_ipv4) return err(ipv4_endpoint_text(addr));
    return std::pair{addr, allow_ipv4};
}

// The value-initialised address array is all zeros, which is the IPv6 unspecified address, on the
// KIV port.
SocketAddr default_ipv6_udp_bind() { return SocketAddr::v6({}, kKivUdpPort); }

Result<void, std::string> write_seed_registry(const fs::path& dir, const KivNetworkManifest& manifest) {
    // Each network gets its own subdirectory named after its network_id, created from dir
    // downward.
    const fs::path registry = kiv_base::path_join(dir, {manifest.network_id});
    if (auto made = kiv_base::create_durable_dir_all(dir, registry); !made)
        return err("create seed registry failed: " + made.error());
    std::string text = "{\n  \"seeds\": [\n";
    for (std::size_t i = 0; i < manifest.seeds.size(); ++i) {
        text += seed_registry_line(manifest.seeds[i]);
        // Puts a comma after every object except the last, so the output is a valid JSON array;
        // zero seeds give an empty array.
        if (i + 1 < manifest.seeds.size()) text += ",";
        text += "\n";
    }
    text += "  ]\n}\n";
    if (auto written = kiv_base::write_file_atomic(kiv_base::path_join(registry, {"seed-nodes.json"}), text, std::nullopt, kiv_base::Durability::Durable);
        !written)
        return err("write seed registry failed: " + written.error());
    return {};
}

}  // namespace kiv_node
