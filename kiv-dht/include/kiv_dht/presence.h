#pragma once
// How a node can be reached, as the DHT describes it, and the choice of a
// connection path from that description. All records are plain values with
// public fields, built field by field by their users.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kiv_base/socket_addr.h"
#include "kiv_dht/json.h"
#include "kiv_dht/node.h"

namespace kiv_dht {

// The kind of NAT in front of a node. The library attaches no behaviour to
// any value.
enum class NatKind : std::uint8_t {
    Open = 0,
    FullCone = 1,
    RestrictedCone = 2,
    Symmetric = 3,
    Unknown = 4,
};

enum class TransportProtocol : std::uint8_t {
    Udp = 0,
    Tcp = 1,
};

// One way to reach the node.
struct SessionEndpoint {
    // The address the node advertises for itself.
    std::optional<kiv_base::SocketAddr> advertised_addr;
    // The address at which others observed the node.
    std::optional<kiv_base::SocketAddr> observed_addr;
    TransportProtocol protocol = TransportProtocol::Udp;

    bool operator==(const SessionEndpoint&) const = default;
};

struct NatProfile {
    NatKind nat_kind = NatKind::Open;
    // The direct-ice path may be chosen.
    bool ice_usable = false;

    bool operator==(const NatProfile&) const = default;
};

struct PortForwardStatus {
    // Unix seconds at which the port mapping lapses; 0 when unknown.
    std::uint64_t lease_expires_unix_secs = 0;
    // The record carries an address the node advertises.
    bool advertised = false;
    // The direct-port-forward path may be chosen.
    bool usable = false;

    bool operator==(const PortForwardStatus&) const = default;
};

struct RelayCapabilities {
    // The node forwards sessions for others.
    bool offers_relay = false;
    // The node accepts sessions that reach it through a relay.
    bool accepts_relayed = false;
    bool relays_udp = false;
    bool relays_tcp = false;
    // The relay path may be chosen.
    bool relay_available = false;

    bool operator==(const RelayCapabilities&) const = default;
};

struct ProximityHints {
    // A region name the node places itself in.
    std::optional<std::string> region;
    // Round-trip time to the region's relay, in milliseconds; 0 when unknown.
    std::uint16_t region_rtt_ms = 0;

    bool operator==(const ProximityHints&) const = default;
};

struct RecordFreshness {
    std::uint64_t sequence = 0;
    std::uint64_t updated_unix_secs = 0;
    std::uint32_t ttl_secs = 0;

    bool operator==(const RecordFreshness&) const = default;
};

// The way preferred_connection_path chose to reach a node.
struct ConnectionPath {
    struct DirectPortForward {
        SessionEndpoint endpoint;
        bool operator==(const DirectPortForward&) const = default;
    };
    struct DirectIce {
        SessionEndpoint endpoint;
        bool operator==(const DirectIce&) const = default;
    };
    struct Relay {
        bool operator==(const Relay&) const = default;
    };
    struct NoViablePath {
        bool operator==(const NoViablePath&) const = default;
    };

    std::variant<DirectPortForward, DirectIce, Relay, NoViablePath> value = NoViablePath{};

    // "direct-port-forward", "direct-ice", "relay-via-vorlane" or
    // "no-viable-path".
    std::string_view label() const;
    // The chosen endpoint of a direct path; nothing for Relay and
    // NoViablePath.
    const SessionEndpoint* endpoint() const;

    bool operator==(const ConnectionPath&) const = default;
};

struct DhtNodePresenceRecord {
    std::uint64_t member_id = 0;
    NodeId dht_node_id;
    // Searched in list order.
    std::vector<SessionEndpoint> endpoints;
    NatProfile nat;
    PortForwardStatus port_forward;
    RelayCapabilities relay;
    ProximityHints proximity;
    RecordFreshness freshness;

    // In order: the first endpoint with an advertised address when the port
    // forward is usable; else, when ICE is usable, the first endpoint with
    // any address; else a relay when one is available; else no viable path.
    // An endpoint's protocol plays no part.
    ConnectionPath preferred_connection_path() const;

    bool operator==(const DhtNodePresenceRecord&) const = default;
};

// JSON forms: records are objects keyed by the field names above, addresses
// are "host:port" strings, optional fields may be absent or null, and the
// enumerations are the names of their values ("Open", "Udp", ...). Unknown and
// duplicate keys are refused.
template <>
kiv_base::Result<NatKind, JsonError> from_json<NatKind>(std::string_view text);
template <>
kiv_base::Result<TransportProtocol, JsonError> from_json<TransportProtocol>(std::string_view text);
template <>
kiv_base::Result<SessionEndpoint, JsonError> from_json<SessionEndpoint>(std::string_view text);
template <>
kiv_base::Result<NatProfile, JsonError> from_json<NatProfile>(std::string_view text);
template <>
kiv_base::Result<PortForwardStatus, JsonError> from_json<PortForwardStatus>(std::string_view text);
template <>
kiv_base::Result<RelayCapabilities, JsonError> from_json<RelayCapabilities>(std::string_view text);
template <>
kiv_base::Result<ProximityHints, JsonError> from_json<ProximityHints>(std::string_view text);
template <>
kiv_base::Result<RecordFreshness, JsonError> from_json<RecordFreshness>(std::string_view text);
template <>
kiv_base::Result<DhtNodePresenceRecord, JsonError> from_json<DhtNodePresenceRecord>(std::string_view text);

}  // namespace kiv_dht
