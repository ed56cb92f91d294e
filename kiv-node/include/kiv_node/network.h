#pragma once
// The network a node belongs to: the built-in manifest of the default test
// network with its static seeds, the identity a peer must share, LAN peers
// named by the operator, the bootstrap choice, the transport policy (cloud
// endpoints are IPv6 UDP only) and the seed registry file seed-nodes.json.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "kiv_base/result.h"
#include "kiv_base/socket_addr.h"

namespace kiv_node {

inline constexpr std::string_view kDefaultTestnetNetworkId = "kiv-testnet-001";
// The SHA-256 of the text "kiv-testnet-001".
inline constexpr std::string_view kDefaultTestnetManifestHash =
    "sha256:8bf4091959382878ca5f691287afe533ba75d7f53e5eddfb8939fc4ad3ccf0fc";

// One static seed node of a network.
struct CloudSeed {
    std::string name;
    std::string provider;
    std::string location;
    std::string region;
    std::string network_zone;
    kiv_base::SocketAddr udp_addr;
    std::string kiv_network;
    std::string kiv_role;
    bool master_seed = false;
    bool ipv6_only = false;

    bool operator==(const CloudSeed&) const = default;
};

// What a peer must share to belong to the network.
struct NetworkIdentity {
    std::string network_id;
    std::string manifest_hash;
    std::vector<kiv_base::SocketAddr> seed_udp_addrs;

    // Same network id and manifest hash; the seed addresses are not compared.
    bool accepts(const NetworkIdentity& other) const;

    bool operator==(const NetworkIdentity&) const = default;
};

struct KivNetworkManifest {
    std::string network_id;
    // "sha256:" and 64 lower-case hex digits; compared as text only.
    std::string manifest_hash;
    // In order of definition; every operation follows that order.
    std::vector<CloudSeed> seeds;

    // "kiv-testnet-001" with its one master seed at [2001:db8:6b69:76::1]:7001.
    static KivNetworkManifest default_testnet();

    NetworkIdentity identity() const;

    bool operator==(const KivNetworkManifest&) const = default;
};

// A LAN peer named by the operator.
struct PeerAdvertisement {
    std::string network_id;
    std::string manifest_hash;
    kiv_base::SocketAddr udp_addr;

    bool operator==(const PeerAdvertisement&) const = default;
};

// The chosen way into the network.
struct BootstrapSource {
    struct LanPeerUdp {
        kiv_base::SocketAddr udp_addr;
        bool operator==(const LanPeerUdp&) const = default;
    };
    struct SeedUdp {
        kiv_base::SocketAddr udp_addr;
        bool operator==(const SeedUdp&) const = default;
    };
    struct Unavailable {
        bool operator==(const Unavailable&) const = default;
    };

    std::variant<LanPeerUdp, SeedUdp, Unavailable> value;

    bool operator==(const BootstrapSource&) const = default;
};

// The lines of the peers command, without line feeds: every matching LAN peer
// in the order given, then every seed of the manifest.
std::vector<std::string> peer_lines(const KivNetworkManifest& manifest, const std::vector<PeerAdvertisement>& lan_peers);

// The first matching LAN peer, else the first seed, else Unavailable. Nothing
// is contacted.
BootstrapSource choose_bootstrap_source(const NetworkIdentity& identity,
                                        const std::vector<PeerAdvertisement>& lan_peers);

// Every seed, in order, must have an IPv6 address and be marked ipv6_only;
// the first failing seed ends the test.
kiv_base::Result<void, std::string> validate_kiv_transport_policy(const KivNetworkManifest& manifest);

// The same address test for one endpoint; gives back the address and the flag.
kiv_base::Result<std::pair<kiv_base::SocketAddr, bool>, std::string> validate_udp_transport_endpoint(
    const kiv_base::SocketAddr& addr, bool allow_ipv4);

// [::]:7001
kiv_base::SocketAddr default_ipv6_udp_bind();

// Writes {dir}/{network_id}/seed-nodes.json: the manifest's seeds, one object
// per line. The directories from dir down are made durable.
kiv_base::Result<void, std::string> write_seed_registry(const std::filesystem::path& dir,
                                                       const KivNetworkManifest& manifest);

}  // namespace kiv_node
