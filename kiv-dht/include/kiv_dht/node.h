#pragma once
// DHT node ids (256 bits, compared by XOR distance) and routing contacts.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>

#include "kiv_base/socket_addr.h"
#include "kiv_dht/json.h"

namespace kiv_dht {

// The XOR of two ids, read as one unsigned 256-bit number with byte 0 the
// most significant; std::array's ordering is exactly that reading.
using Distance = std::array<std::uint8_t, 32>;

struct NodeId {
    std::array<std::uint8_t, 32> bytes{};

    // SHA-256 of "kivnetwork-member-" followed by the member id as 8
    // little-endian bytes. The same on every run and machine.
    static NodeId from_member_id(std::uint64_t member_id);
    // 32 bytes from the operating system's cryptographic generator.
    static NodeId random();

    Distance xor_distance(const NodeId& other) const;
    // Leading zero bits of the distance: 0 to 256 (256 for equal ids).
    std::size_t common_prefix_len(const NodeId& other) const;
    // Orders this id's distance to target against other's: less when this id
    // is the closer one; equal only when both ids are the same.
    std::strong_ordering closer_to(const NodeId& other, const NodeId& target) const;

    // Lower-case hex of bytes 0 to 7 only: always 16 characters.
    std::string to_string() const;
    // "NodeId(" + to_string() + ")".
    std::string debug_string() const;

    bool operator==(const NodeId&) const = default;
};

// Writes the debug form (used by test diagnostics).
std::ostream& operator<<(std::ostream& os, const NodeId& id);

// A routing contact, copied into and out of the table.
struct NodeInfo {
    NodeId node_id;
    kiv_base::SocketAddr addr;
    // Opaque to the library: whatever the caller attaches to the contact
    // travels with it unchanged.
    std::uint64_t tag = 0;

    bool operator==(const NodeInfo&) const = default;
};

// JSON forms: a NodeId is an array of its 32 bytes (integers 0 to 255); a
// NodeInfo is an object {"node_id": [...], "addr": "host:port", "tag": n}
// with every field required and no other key.
template <>
kiv_base::Result<NodeId, JsonError> from_json<NodeId>(std::string_view text);
template <>
kiv_base::Result<NodeInfo, JsonError> from_json<NodeInfo>(std::string_view text);

}  // namespace kiv_dht
