/*
 * Gives a chosen ConnectionPath its label and endpoint, picks a path from a presence record, and
 * reads every presence type from JSON. Each reader first checks the object's keys with Fields. It
 * then reads each field at that field's path, and nested records reuse the readers of their parts.
 * A macro wires each reader to its from_json specialisation through read_document, so every one of
 * them refuses unknown and duplicate keys the same way.
 */
#include "kiv_dht/presence.h"

#include "json_read.h"

namespace kiv_dht {

// The visitor has one overload per alternative, so adding an alternative without a label fails to
// compile.
std::string_view ConnectionPath::label() const {
    struct Labels {
        std::string_view operator()(const DirectPortForward&) const { return "direct-port-forward"; }
        std::string_view operator()(const DirectIce&) const { return "direct-ice"; }
        std::string_view operator()(const Relay&) const { return "relay-via-vorlane"; }
        std::string_view operator()(const NoViablePath&) const { return "no-viable-path"; }
    };
    return std::visit(Labels{}, value);
}

// The pointer refers into this path's variant, so it is valid only while the path lives and still
// holds that alternative.
const SessionEndpoint* ConnectionPath::endpoint() const {
    if (const auto* p = std::get_if<DirectPortForward>(&value)) return &p->endpoint;
    if (const auto* p = std::get_if<DirectIce>(&value)) return &p->endpoint;
    return nullptr;
}

// Example: usable is true but no endpoint has an advertised address, so the search falls through
// to ICE. If ice_usable is true and the first endpoint has only an observed address, that endpoint
// is chosen as DirectIce. An empty endpoints list skips both direct paths and leaves only relay or
// no viable path.
ConnectionPath DhtNodePresenceRecord::preferred_connection_path() const {
    // Neither port_forward.advertised nor nat.nat_kind is consulted here; only the usable flags
    // steer the choice.
    if (port_forward.usable) {
        for (const SessionEndpoint& e : endpoints)
            if (e.advertised_addr) return ConnectionPath{ConnectionPath::DirectPortForward{e}};
    }
    if (nat.ice_usable) {
        for (const SessionEndpoint& e : endpoints)
            if (e.observed_addr || e.advertised_addr) return ConnectionPath{ConnectionPath::DirectIce{e}};
    }
    // The other relay flags (offers_relay, accepts_relayed, relays_udp, relays_tcp) play no part.
    if (relay.relay_available) return ConnectionPath{ConnectionPath::Relay{}};
    return ConnectionPath{ConnectionPath::NoViablePath{}};
}

namespace json_read {
namespace {

// Names must match exactly, case included: "open" fails as an unknown variant, with all five names
// listed.
NatKind read_nat_kind(const Json& v, const std::string& path) {
    return read_enum<NatKind>(v, "enum NatKind",
                              {{"Open", NatKind::Open},
                               {"FullCone", NatKind::FullCone},
                               {"RestrictedCone", NatKind::RestrictedCone},
                               {"Symmetric", NatKind::Symmetric},
                               {"Unknown", NatKind::Unknown}},
                              path);
}

TransportProtocol read_transport_protocol(const Json& v, const std::string& path) {
    return read_enum<TransportProtocol>(v, "enum TransportProtocol",
                                        {{"Udp", TransportProtocol::Udp}, {"Tcp", TransportProtocol::Tcp}}, path);
}

// Only protocol is required. An endpoint with neither address reads fine but is never chosen by
// preferred_connection_path.
SessionEndpoint read_session_endpoint(const Json& v, const std::string& path) {
    Fields f(v, "struct SessionEndpoint", {"advertised_addr", "observed_addr", "protocol"}, path);
    SessionEndpoint e;
    e.advertised_addr = read_optional<kiv_base::SocketAddr>(f, "advertised_addr", read_socket_addr);
    e.observed_addr = read_optional<kiv_base::SocketAddr>(f, "observed_addr", read_socket_addr);
    e.protocol = read_transport_protocol(f.required("protocol"), f.path_of("protocol"));
    return e;
}

NatProfile read_nat_profile(const Json& v, const std::string& path) {
    Fields f(v, "struct NatProfile", {"nat_kind", "ice_usable"}, path);
    NatProfile n;
    n.nat_kind = read_nat_kind(f.required("nat_kind"), f.path_of("nat_kind"));
    n.ice_usable = read_bool(f.required("ice_usable"), f.path_of("ice_usable"));
    return n;
}

PortForwardStatus read_port_forward_status(const Json& v, const std::string& path) {
    Fields f(v, "struct PortForwardStatus", {"lease_expires_unix_secs", "advertised", "usable"}, path);
    PortForwardStatus p;
    p.lease_expires_unix_secs =
        read_uint<std::uint64_t>(f.required("lease_expires_unix_secs"), "u64", f.path_of("lease_expires_unix_secs"));
    p.advertised = read_bool(f.required("advertised"), f.path_of("advertised"));
    p.usable = read_bool(f.required("usable"), f.path_of("usable"));
    return p;
}

RelayCapabilities read_relay_capabilities(const Json& v, const std::string& path) {
    Fields f(v, "struct RelayCapabilities",
             {"offers_relay", "accepts_relayed", "relays_udp", "relays_tcp", "relay_available"}, path);
    RelayCapabilities r;
    r.offers_relay = read_bool(f.required("offers_relay"), f.path_of("offers_relay"));
    r.accepts_relayed = read_bool(f.required("accepts_relayed"), f.path_of("accepts_relayed"));
    r.relays_udp = read_bool(f.required("relays_udp"), f.path_of("relays_udp"));
    r.relays_tcp = read_bool(f.required("relays_tcp"), f.path_of("relays_tcp"));
    r.relay_available = read_bool(f.required("relay_available"), f.path_of("relay_available"));
    return r;
}

ProximityHints read_proximity_hints(const Json& v, const std::string& path) {
    Fields f(v, "struct ProximityHints", {"region", "region_rtt_ms"}, path);
    ProximityHints p;
    p.region = read_optional<std::string>(f, "region", read_string);
    // A value above 65535 fails as an invalid u16 value rather than wrapping.
    p.region_rtt_ms = read_uint<std::uint16_t>(f.required("region_rtt_ms"), "u16", f.path_of("region_rtt_ms"));
    return p;
}

RecordFreshness read_record_freshness(const Json& v, const std::string& path) {
    Fields f(v, "struct RecordFreshness", {"sequence", "updated_unix_secs", "ttl_secs"}, path);
    RecordFreshness r;
    r.sequence = read_uint<std::uint64_t>(f.required("sequence"), "u64", f.path_of("sequence"));
    r.updated_unix_secs = read_uint<std::uint64_t>(f.required("updated_unix_secs"), "u64", f.path_of("updated_unix_secs"));
    // ttl_secs must fit u32, while the other two counters take the full u64 range.
    r.ttl_secs = read_uint<std::uint32_t>(f.required("ttl_secs"), "u32", f.path_of("ttl_secs"));
    return r;
}

DhtNodePresenceRecord read_presence_record(const Json& v, const std::string& path) {
    Fields f(v, "struct DhtNodePresenceRecord",
             {"member_id", "dht_node_id", "endpoints", "nat", "port_forward", "relay", "proximity", "freshness"}, path);
    DhtNodePresenceRecord r;
    r.member_id = read_uint<std::uint64_t>(f.required("member_id"), "u64", f.path_of("member_id"));
    r.dht_node_id = read_node_id(f.required("dht_node_id"), f.path_of("dht_node_id"));
    const Json& endpoints = f.required("endpoints");
    const std::string endpoints_path = f.path_of("endpoints");
    // An empty array is accepted. Elements are read in order, and the first bad one stops the read
    // with a path such as "endpoints[2].protocol".
    if (!endpoints.is_array()) invalid_type(endpoints, "a sequence", endpoints_path);
    for (std::size_t i = 0; i < endpoints.size(); ++i)
        r.endpoints.push_back(read_session_endpoint(endpoints[i], index_path(endpoints_path, i)));
    r.nat = read_nat_profile(f.required("nat"), f.path_of("nat"));
    r.port_forward = read_port_forward_status(f.required("port_forward"), f.path_of("port_forward"));
    r.relay = read_relay_capabilities(f.required("relay"), f.path_of("relay"));
    r.proximity = read_proximity_hints(f.required("proximity"), f.path_of("proximity"));
    r.freshness = read_record_freshness(f.required("freshness"), f.path_of("freshness"));
    return r;
}

}  // namespace
}  // namespace json_read

// reader names a function in json_read's unnamed namespace, which is reachable only inside this
// file. The macro is undefined right after its nine uses.
#define KIV_DHT_FROM_JSON(Type, reader)                                          \
    template <>                                                                  \
    kiv_base::Result<Type, JsonError> from_json<Type>(std::string_view text) {   \
        return json_read::read_document<Type>(text, json_read::reader);          \
    }

KIV_DHT_FROM_JSON(NatKind, read_nat_kind)
KIV_DHT_FROM_JSON(TransportProtocol, read_transport_protocol)
KIV_DHT_FROM_JSON(SessionEndpoint, read_session_endpoint)
KIV_DHT_FROM_JSON(NatProfile, read_nat_profile)
KIV_DHT_FROM_JSON(PortForwardStatus, read_port_forward_status)
KIV_DHT_FROM_JSON(RelayCapabilities, read_relay_capabilities)
KIV_DHT_FROM_JSON(ProximityHints, read_proximity_hints)
KIV_DHT_FROM_JSON(RecordFreshness, read_record_freshness)
KIV_DHT_FROM_JSON(DhtNodePresenceRecord, read_presence_record)

#undef KIV_DHT_FROM_JSON

}  // namespace kiv_dht
