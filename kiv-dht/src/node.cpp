/*
 * Derives node ids, either by hashing a member id or from random bytes, and computes the XOR
 * metrics that the routing code orders contacts by. It also gives ids short text forms and defines
 * the JSON readers for NodeId and NodeInfo, which plug into read_document like the presence
 * readers.
 */
#include "kiv_dht/node.h"

#include <bit>
#include <ostream>
#include <span>

#include <sodium.h>

#include "json_read.h"
#include "kiv_base/assert.h"
#include "kiv_base/hex.h"
#include "kiv_base/random.h"

namespace kiv_dht {

NodeId NodeId::from_member_id(std::uint64_t member_id) {
    static constexpr char kPrefix[] = "kivnetwork-member-";
    // sizeof counts the terminating NUL, so the 18 prefix characters plus 8 id bytes make a
    // 26-byte message.
    constexpr std::size_t kPrefixLen = sizeof(kPrefix) - 1;
    std::array<std::uint8_t, kPrefixLen + 8> message{};
    for (std::size_t i = 0; i < kPrefixLen; ++i) message[i] = static_cast<std::uint8_t>(kPrefix[i]);
    // Little-endian here, unlike the big-endian integers on the wire: peers
    // derive the same id only if they hash the same bytes.
    for (std::size_t i = 0; i < 8; ++i) message[kPrefixLen + i] = static_cast<std::uint8_t>(member_id >> (8 * i));
    NodeId id;
    KIV_ASSERT(crypto_hash_sha256(id.bytes.data(), message.data(), message.size()) == 0);
    return id;
}

NodeId NodeId::random() {
    NodeId id;
    kiv_base::random_bytes(id.bytes);
    return id;
}

Distance NodeId::xor_distance(const NodeId& other) const {
    Distance d;
    for (std::size_t i = 0; i < d.size(); ++i) d[i] = bytes[i] ^ other.bytes[i];
    return d;
}

// The result is 8 times the index of the first differing byte, plus the leading zeros of that
// byte's XOR. For example, if byte 1 holds the first difference and its XOR is 0x10, the result is
// 8 + 3 = 11.
std::size_t NodeId::common_prefix_len(const NodeId& other) const {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::uint8_t d = bytes[i] ^ other.bytes[i];
        if (d != 0) return 8 * i + static_cast<std::size_t>(std::countl_zero(d));
    }
    return 8 * bytes.size();
}

// The XOR distances are compared byte by byte from the most significant, and the first differing
// byte decides the order without building either Distance.
std::strong_ordering NodeId::closer_to(const NodeId& other, const NodeId& target) const {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::uint8_t mine = bytes[i] ^ target.bytes[i];
        std::uint8_t theirs = other.bytes[i] ^ target.bytes[i];
        if (mine != theirs) return mine <=> theirs;
    }
    return std::strong_ordering::equal;
}

// Two ids that share their first 8 bytes print the same.
std::string NodeId::to_string() const { return kiv_base::hex_lower(std::span(bytes).first<8>()); }

std::string NodeId::debug_string() const { return "NodeId(" + to_string() + ")"; }

std::ostream& operator<<(std::ostream& os, const NodeId& id) { return os << id.debug_string(); }

namespace json_read {

// The value must be an array of exactly 32 elements. Each element is read as a u8 at its own path,
// such as "dht_node_id[3]".
NodeId read_node_id(const Json& v, const std::string& path) {
    constexpr std::string_view kExpected = "tuple struct NodeId";
    if (!v.is_array()) invalid_type(v, kExpected, path);
    NodeId id;
    if (v.size() != id.bytes.size())
        fail(path, "invalid length " + std::to_string(v.size()) + ", expected " + std::string(kExpected) +
                       " of 32 bytes");
    for (std::size_t i = 0; i < id.bytes.size(); ++i) id.bytes[i] = read_uint<std::uint8_t>(v[i], "u8", index_path(path, i));
    return id;
}

// Fields are read in the order node_id, addr, tag, so when several are bad, the first one in that
// order is the one reported.
NodeInfo read_node_info(const Json& v, const std::string& path) {
    Fields f(v, "struct NodeInfo", {"node_id", "addr", "tag"}, path);
    NodeInfo info;
    info.node_id = read_node_id(f.required("node_id"), f.path_of("node_id"));
    info.addr = read_socket_addr(f.required("addr"), f.path_of("addr"));
    info.tag = read_uint<std::uint64_t>(f.required("tag"), "u64", f.path_of("tag"));
    return info;
}

}  // namespace json_read

template <>
kiv_base::Result<NodeId, JsonError> from_json<NodeId>(std::string_view text) {
    return json_read::read_document<NodeId>(text, json_read::read_node_id);
}

template <>
kiv_base::Result<NodeInfo, JsonError> from_json<NodeInfo>(std::string_view text) {
    return json_read::read_document<NodeInfo>(text, json_read::read_node_info);
}

}  // namespace kiv_dht
