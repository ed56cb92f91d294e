/*
 * Checks how DhtNodePresenceRecord::preferred_connection_path picks a route to a peer, and how
 * presence records and their parts are read from JSON, down to the exact error text and its field
 * path. The route tests build records with record over four fixed endpoints that cover each mix of
 * advertised and observed address. The expected order is a usable port forward to the first
 * endpoint with an advertised address, then ICE to the first endpoint with any address, then
 * relay, and otherwise no viable path. The JSON tests start from one full record text and swap
 * single fields to reach each failure.
 */
#include "kiv_dht/presence.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kiv_dht {
namespace {

using kiv_base::SocketAddr;

// value() assumes the text parses; every caller here passes a literal address with a port.
SocketAddr addr(const char* text) { return SocketAddr::parse(text).value(); }

// Observed only, advertised only, both and neither: the four mixes that the selection rules tell
// apart.
const SessionEndpoint kObservedOnly{std::nullopt, addr("198.51.100.7:40000"), TransportProtocol::Udp};
const SessionEndpoint kAdvertisedOnly{addr("203.0.113.5:7001"), std::nullopt, TransportProtocol::Tcp};
const SessionEndpoint kBoth{addr("[2001:db8::5]:7001"), addr("[2001:db8::6]:50000"), TransportProtocol::Udp};
const SessionEndpoint kNeither{std::nullopt, std::nullopt, TransportProtocol::Udp};

// Fields not set here keep their defaults; the cases vary only the endpoint list and these three
// flags.
DhtNodePresenceRecord record(std::vector<SessionEndpoint> endpoints, bool port_forward_usable, bool ice_usable,
                             bool relay_available) {
    DhtNodePresenceRecord r;
    r.endpoints = std::move(endpoints);
    r.port_forward.usable = port_forward_usable;
    r.nat.ice_usable = ice_usable;
    r.relay.relay_available = relay_available;
    return r;
}

ConnectionPath port_forward(const SessionEndpoint& e) { return ConnectionPath{ConnectionPath::DirectPortForward{e}}; }
ConnectionPath ice(const SessionEndpoint& e) { return ConnectionPath{ConnectionPath::DirectIce{e}}; }
// Relay and no path carry no endpoint, so one shared value serves each.
const ConnectionPath kRelay{ConnectionPath::Relay{}};
const ConnectionPath kNoPath{ConnectionPath::NoViablePath{}};

TEST(PreferredConnectionPath, ChoosesPortForwardThenIceThenRelay) {
    struct Case {
        const char* name;
        DhtNodePresenceRecord record;
        ConnectionPath expected;
    };
    // In the second case port forward is off, ICE is on and kNeither has no address, so the first
    // endpoint with one, kObservedOnly, is chosen. In the fourth, a usable port forward still
    // fails because its only endpoint lacks an advertised address, so ICE comes next. With no
    // endpoints, only the relay flag decides.
    const Case cases[] = {
        {"port forward takes the first advertised endpoint", record({kObservedOnly, kBoth}, true, true, true),
         port_forward(kBoth)},
        {"ice takes the first endpoint with any address", record({kNeither, kObservedOnly, kBoth}, false, true, true),
         ice(kObservedOnly)},
        {"ice accepts an advertised address alone", record({kNeither, kAdvertisedOnly}, false, true, false),
         ice(kAdvertisedOnly)},
        {"usable port forward without advertised address falls to ice", record({kObservedOnly}, true, true, false),
         ice(kObservedOnly)},
        {"... or to relay", record({kObservedOnly}, true, false, true), kRelay},
        {"... or to nothing", record({kObservedOnly}, true, false, false), kNoPath},
        {"no endpoints with every flag set gives relay", record({}, true, true, true), kRelay},
        {"no endpoints and no relay", record({}, true, true, false), kNoPath},
        {"endpoints without addresses", record({kNeither, kNeither}, true, true, false), kNoPath},
        {"the protocol plays no part", record({kAdvertisedOnly}, true, false, false), port_forward(kAdvertisedOnly)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.record.preferred_connection_path(), c.expected);
    }
}

TEST(PreferredConnectionPath, RecordAsTheNodeBuildsItIsDirectIce) {
    // ICE is usable, nothing else is, and the NAT kind is unknown; the unknown kind does not stop
    // ICE from being chosen.
    DhtNodePresenceRecord r = record({kObservedOnly}, false, true, false);
    r.nat.nat_kind = NatKind::Unknown;
    ConnectionPath path = r.preferred_connection_path();
    EXPECT_EQ(path.label(), "direct-ice");
    // endpoint() points at the chosen endpoint for both direct paths and is null for relay and no
    // path, so it is checked before being read.
    ASSERT_NE(path.endpoint(), nullptr);
    EXPECT_EQ(*path.endpoint(), kObservedOnly);
}

TEST(ConnectionPathLabel, NamesEachVariant) {
    EXPECT_EQ(port_forward(kBoth).label(), "direct-port-forward");
    EXPECT_EQ(ice(kBoth).label(), "direct-ice");
    EXPECT_EQ(kRelay.label(), "relay-via-vorlane");
    EXPECT_EQ(kNoPath.label(), "no-viable-path");
    EXPECT_EQ(kRelay.endpoint(), nullptr);
    EXPECT_EQ(kNoPath.endpoint(), nullptr);
}

// Bytes 0 to 31 in order, so the id's text form is 0001020304050607.
std::string node_id_json() {
    std::string s = "[";
    for (int i = 0; i < 32; ++i) s += (i ? "," : "") + std::to_string(i);
    return s + "]";
}

// The defaults make a full valid record; callers replace the endpoint list, the nat_kind text or
// ttl_secs to reach a single failure. The first default endpoint gives a null observed address and
// the second omits the advertised address, so both ways of leaving out an address are read.
std::string record_json(const std::string& endpoints = R"([{"advertised_addr": "203.0.113.5:7001",
        "observed_addr": null, "protocol": "Udp"}, {"observed_addr": "[2001:db8::6]:50000", "protocol": "Tcp"}])",
                        const std::string& nat_kind = "\"Symmetric\"", const std::string& ttl = "300") {
    // member_id is the largest signed 64-bit value and region_rtt_ms the largest u16, so both
    // limits must read back whole.
    return R"({"member_id": 9223372036854775807, "dht_node_id": )" + node_id_json() +
           R"(, "endpoints": )" + endpoints + R"(, "nat": {"nat_kind": )" + nat_kind +
           R"(, "ice_usable": true},
        "port_forward": {"lease_expires_unix_secs": 0, "advertised": true, "usable": false},
        "relay": {"offers_relay": false, "accepts_relayed": false, "relays_udp": false, "relays_tcp": false,
                  "relay_available": true},
        "proximity": {"region": "eu-west", "region_rtt_ms": 65535},
        "freshness": {"sequence": 1700000000123, "updated_unix_secs": 1700000000, "ttl_secs": )" +
           ttl + "}}";
}

TEST(PresenceJson, ReadsAWholeRecord) {
    auto r = from_json<DhtNodePresenceRecord>(record_json());
    ASSERT_TRUE(r.ok()) << r.error().text;
    EXPECT_EQ(r->member_id, 9223372036854775807u);
    EXPECT_EQ(r->dht_node_id.to_string(), "0001020304050607");
    ASSERT_EQ(r->endpoints.size(), 2u);
    EXPECT_EQ(r->endpoints[0], (SessionEndpoint{addr("203.0.113.5:7001"), std::nullopt, TransportProtocol::Udp}));
    EXPECT_EQ(r->endpoints[1], (SessionEndpoint{std::nullopt, addr("[2001:db8::6]:50000"), TransportProtocol::Tcp}));
    EXPECT_EQ(r->nat, (NatProfile{NatKind::Symmetric, true}));
    EXPECT_EQ(r->port_forward, (PortForwardStatus{0, true, false}));
    EXPECT_TRUE(r->relay.relay_available);
    EXPECT_EQ(r->proximity, (ProximityHints{"eu-west", 65535}));
    EXPECT_EQ(r->freshness, (RecordFreshness{1700000000123u, 1700000000u, 300u}));
    // Port forward is not usable but ICE is, and the first endpoint has an address, so ICE to that
    // endpoint is the expected route.
    EXPECT_EQ(r->preferred_connection_path(), ice(r->endpoints[0]));
}

// Enumerations are read only from their value names. The numeric checks fix the underlying values:
// Open at 0, Unknown at 4 and Udp at 0.
TEST(PresenceJson, ReadsEachEnumerationByValueName) {
    const std::pair<const char*, NatKind> kinds[] = {{"\"Open\"", NatKind::Open},
                                                     {"\"FullCone\"", NatKind::FullCone},
                                                     {"\"RestrictedCone\"", NatKind::RestrictedCone},
                                                     {"\"Symmetric\"", NatKind::Symmetric},
                                                     {"\"Unknown\"", NatKind::Unknown}};
    for (const auto& [text, kind] : kinds) {
        auto k = from_json<NatKind>(text);
        ASSERT_TRUE(k.ok()) << text;
        EXPECT_EQ(*k, kind);
    }
    EXPECT_EQ(static_cast<int>(NatKind::Open), 0);
    EXPECT_EQ(static_cast<int>(NatKind::Unknown), 4);
    EXPECT_EQ(*from_json<TransportProtocol>("\"Tcp\""), TransportProtocol::Tcp);
    EXPECT_EQ(static_cast<int>(*from_json<TransportProtocol>("\"Udp\"")), 0);
    // A region left out reads as no region; it is not an error.
    auto hints = from_json<ProximityHints>(R"({"region_rtt_ms": 0})");
    ASSERT_TRUE(hints.ok()) << hints.error().text;
    EXPECT_EQ(hints->region, std::nullopt);
}

TEST(PresenceJson, RefusesMalformedRecords) {
    struct Case {
        const char* name;
        std::string error;
        kiv_base::Result<DhtNodePresenceRecord, JsonError> result;
    };
    // Each result is parsed while the table is built, before the loop. Error paths join field
    // names with dots and mark list items with [i]. The missing-protocol case fails at index 1
    // because the first endpoint is valid. The ttl 4294967296 is one past the largest u32, and a
    // nat kind given as 0 is refused even though Open has that value.
    const Case cases[] = {
        {"not an object", "invalid type: string \"x\", expected struct DhtNodePresenceRecord",
         from_json<DhtNodePresenceRecord>("\"x\"")},
        {"unknown nat kind", "nat.nat_kind: unknown variant `Cone`, expected variant identifier: one of `Open`, "
                             "`FullCone`, `RestrictedCone`, `Symmetric`, `Unknown`",
         from_json<DhtNodePresenceRecord>(record_json(R"([])", "\"Cone\""))},
        {"nat kind by number", "nat.nat_kind: invalid type: integer `0`, expected enum NatKind",
         from_json<DhtNodePresenceRecord>(record_json(R"([])", "0"))},
        {"ttl beyond u32", "freshness.ttl_secs: invalid value: integer `4294967296`, expected u32",
         from_json<DhtNodePresenceRecord>(record_json(R"([])", "\"Open\"", "4294967296"))},
        {"endpoint missing protocol", "endpoints[1]: missing field `protocol`",
         from_json<DhtNodePresenceRecord>(record_json(R"([{"protocol": "Udp"}, {}])"))},
        {"endpoint not an object", "endpoints[0]: invalid type: sequence, expected struct SessionEndpoint",
         from_json<DhtNodePresenceRecord>(record_json(R"([[]])"))},
        {"unknown protocol", "endpoints[0].protocol: unknown variant `Quic`, expected variant identifier: one of "
                             "`Udp`, `Tcp`",
         from_json<DhtNodePresenceRecord>(record_json(R"([{"protocol": "Quic"}])"))},
        {"bad observed address", "endpoints[0].observed_addr: invalid value: string \"nowhere\", expected socket "
                                 "address",
         from_json<DhtNodePresenceRecord>(record_json(R"([{"protocol": "Udp", "observed_addr": "nowhere"}])"))},
        {"endpoints not a list", "endpoints: invalid type: map, expected a sequence",
         from_json<DhtNodePresenceRecord>(record_json(R"({})"))},
        {"trailing text", "parse error at line 1, column 3: syntax error while parsing value - invalid literal; "
                          "last read: '{}x'; expected end of input",
         from_json<DhtNodePresenceRecord>("{}x")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.result.ok());
        EXPECT_EQ(c.result.error().text, c.error);
    }

    struct PartCase {
        std::string error;
        std::string actual;
    };
    // Gives accepted for a result that parsed, so a wrongly accepted input shows up as a text
    // mismatch and error() is never read on a success.
    auto error_of = [](auto result) { return result.ok() ? std::string("accepted") : result.error().text; };
    // Each part type is read on its own, so its errors carry only the paths of fields inside it.
    // 65536 is one past the largest u16.
    const PartCase parts[] = {
        {"invalid type: null, expected struct NatProfile", error_of(from_json<NatProfile>("null"))},
        {"ice_usable: invalid type: integer `1`, expected a boolean",
         error_of(from_json<NatProfile>(R"({"nat_kind": "Open", "ice_usable": 1})"))},
        {"invalid type: sequence, expected struct PortForwardStatus", error_of(from_json<PortForwardStatus>("[]"))},
        {"unknown field `relay`, expected field identifier: one of `offers_relay`, `accepts_relayed`, "
         "`relays_udp`, `relays_tcp`, `relay_available`",
         error_of(from_json<RelayCapabilities>(R"({"relay": true})"))},
        {"invalid type: boolean `true`, expected struct ProximityHints", error_of(from_json<ProximityHints>("true"))},
        {"region_rtt_ms: invalid value: integer `65536`, expected u16",
         error_of(from_json<ProximityHints>(R"({"region_rtt_ms": 65536})"))},
        {"invalid type: floating point `1.5`, expected struct RecordFreshness",
         error_of(from_json<RecordFreshness>("1.5"))},
        {"missing field `protocol`", error_of(from_json<SessionEndpoint>("{}"))},
        {"invalid type: map, expected enum TransportProtocol", error_of(from_json<TransportProtocol>("{}"))},
        {"invalid type: string \"Udp\", expected struct SessionEndpoint",
         error_of(from_json<SessionEndpoint>("\"Udp\""))},
    };
    for (const PartCase& p : parts) EXPECT_EQ(p.actual, p.error);
}

}  // namespace
}  // namespace kiv_dht
