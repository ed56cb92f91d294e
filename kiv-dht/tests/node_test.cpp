/*
 * Checks how NodeId is derived from member ids, its short text form, its prefix and XOR-distance
 * arithmetic, random draws, Error's display text, and the JSON reading of NodeId and NodeInfo down
 * to the exact error text. Expected ids are written as 64 hex digits and turned into bytes by
 * id_from_hex. flip_bit builds ids that first differ from a base at a chosen bit, which lets the
 * distance cases fix exact prefix lengths. JSON inputs are built as strings, with byte_array
 * making arrays of a chosen length and element text.
 */
#include "kiv_dht/node.h"

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "kiv_dht/error.h"

namespace kiv_dht {
namespace {

// Reads two hex digits for each byte of the id, so the text needs at least twice that many digits.
// std::stoul throws on a pair that is not hex.
NodeId id_from_hex(const std::string& hex) {
    NodeId id;
    for (std::size_t i = 0; i < id.bytes.size(); ++i)
        id.bytes[i] = static_cast<std::uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    return id;
}

// Bit 0 is the most significant bit of byte 0.
NodeId flip_bit(NodeId id, std::size_t bit) {
    // Example: bit 11 selects byte 1 and the mask 0x80 >> 3, which is 0x10.
    id.bytes[bit / 8] ^= static_cast<std::uint8_t>(0x80 >> (bit % 8));
    return id;
}

TEST(NodeIdFromMemberId, IsSha256OfPrefixAndLittleEndianId) {
    // Digests computed independently over "kivnetwork-member-" || le64(id).
    struct Case {
        std::uint64_t member_id;
        const char* digest;
    };
    const Case cases[] = {
        {0, "5c2666559116f886b87d0fb04ac8ee44055c4070513486096baa136c1325ab1c"},
        {1, "9694f3ca094184f4ff371609aa416b4e49481459089b66c2cdc021a7cf0dbd20"},
        {0x7fffffffffffffff, "638f9a9227a736ed412aac25de2bb1d9b4383e98d92d0b368b83dbb0297ac529"},
        {0xffffffffffffffff, "88d1420a53de5f18854ef849fa681f428efb025ed57f1b088ad68d8f206bacde"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.member_id);
        NodeId id = NodeId::from_member_id(c.member_id);
        EXPECT_EQ(id, id_from_hex(c.digest));
        // The text form is the first 16 hex digits of the digest, that is, its first eight bytes.
        EXPECT_EQ(id.to_string(), std::string(c.digest, 16));
    }
}

TEST(NodeIdText, ShowsOnlyTheFirstEightBytes) {
    // Sixteen digits plus 48 zeros make the 64 needed. b then differs only in bytes that the text
    // form leaves out.
    NodeId a = id_from_hex("000a0b0c0d0e0f10" + std::string(48, '0'));
    NodeId b = a;
    for (std::size_t i = 8; i < 32; ++i) b.bytes[i] = 0xff;
    EXPECT_NE(a, b);
    EXPECT_EQ(a.to_string(), "000a0b0c0d0e0f10");
    EXPECT_EQ(b.to_string(), "000a0b0c0d0e0f10");
    EXPECT_EQ(b.debug_string(), "NodeId(000a0b0c0d0e0f10)");
}

TEST(NodeIdDistance, CommonPrefixCountsLeadingZeroBitsOfTheXor) {
    const NodeId base = NodeId::from_member_id(42);
    struct Case {
        const char* name;
        NodeId other;
        std::size_t prefix;
    };
    // Flipping bit k makes k the first differing bit, so the shared prefix is exactly k; an
    // identical id shares all 256 bits. Each case is checked both ways round to show that both
    // measures are symmetric.
    const Case cases[] = {
        {"same id", base, 256},
        {"first bit", flip_bit(base, 0), 0},
        {"last bit", flip_bit(base, 255), 255},
        {"fourth bit of byte 1", flip_bit(base, 11), 11},
        {"first differing bit wins", flip_bit(flip_bit(base, 200), 9), 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(base.common_prefix_len(c.other), c.prefix);
        EXPECT_EQ(c.other.common_prefix_len(base), c.prefix);
        EXPECT_EQ(base.xor_distance(c.other), c.other.xor_distance(base));
    }
    EXPECT_EQ(base.xor_distance(base), Distance{});
}

TEST(NodeIdDistance, CloserToComparesDistancesAsUnsignedBigEndian) {
    // With an all-zero target, each id's distance is the id itself, so these cases compare raw
    // bytes as one unsigned number led by byte 0.
    const NodeId target{};
    NodeId high_byte0{};  // distance 0x80 00 ... : far
    high_byte0.bytes[0] = 0x80;
    NodeId low_byte0{};  // distance 0x01 00 ...
    low_byte0.bytes[0] = 0x01;
    NodeId only_tail{};  // distance 0x00 ... ff: closest of the three
    only_tail.bytes[31] = 0xff;
    struct Case {
        const char* name;
        NodeId self, other;
        std::strong_ordering expected;
    };
    const Case cases[] = {
        {"0x01 beats 0x80 in byte 0", low_byte0, high_byte0, std::strong_ordering::less},
        {"0x80 loses to 0x01", high_byte0, low_byte0, std::strong_ordering::greater},
        {"byte 0 outweighs byte 31", only_tail, low_byte0, std::strong_ordering::less},
        {"same id is equal", low_byte0, low_byte0, std::strong_ordering::equal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.self.closer_to(c.other, target), c.expected);
    }
    // With a non-zero target the xor, not the raw id, decides.
    NodeId t = NodeId::from_member_id(7);
    EXPECT_EQ(t.closer_to(flip_bit(t, 0), t), std::strong_ordering::less);
    // Flipping bit 3 gives a distance whose top set bit is bit 3. Flipping bit 2 sets the more
    // significant bit 2, so the first id is closer.
    EXPECT_EQ(flip_bit(t, 3).closer_to(flip_bit(t, 2), t), std::strong_ordering::less);
}

TEST(NodeIdRandom, DrawsFreshIds) {
    NodeId a = NodeId::random();
    NodeId b = NodeId::random();
    // For independent random 256-bit draws, a match or an all-zero id has negligible probability.
    EXPECT_NE(a, b);
    EXPECT_NE(a, NodeId{});
}

TEST(ErrorDisplay, RendersEveryVariant) {
    struct Case {
        Error error;
        const char* text;
    };
    const Case cases[] = {
        {Error::io(std::error_code(ENOENT, std::system_category())), "IO error: No such file or directory (os error 2)"},
        {Error::json(JsonError{"missing field `addr`"}), "JSON error: missing field `addr`"},
        {Error::node_not_found("0011223344556677"), "Node not found: 0011223344556677"},
        {Error::key_not_found("abc"), "Key not found: abc"},
        {Error::invalid_node_id("too short"), "Invalid node ID: too short"},
        {Error::routing_table_full(), "Routing table full"},
        {Error::timeout(), "Timeout"},
        {Error::other("something else"), "something else"},
    };
    // Only the io variant takes its text from the system error code. The other variant renders its
    // message with no prefix.
    for (const Case& c : cases) EXPECT_EQ(c.error.to_string(), c.text);
}

// Example: byte_array(3) gives [1,1,1], byte_array(2, "-1") gives [-1,-1], and an n of 0 gives [].
std::string byte_array(std::size_t n, const std::string& value = "1") {
    std::string s = "[";
    for (std::size_t i = 0; i < n; ++i) s += (i ? "," : "") + value;
    return s + "]";
}

TEST(NodeIdJson, ReadsThirtyTwoBytes) {
    std::string text = "[";
    for (int i = 0; i < 32; ++i) text += (i ? "," : "") + std::to_string(i * 8);
    text += "]";
    auto id = from_json<NodeId>(text);
    ASSERT_TRUE(id.ok()) << id.error().text;
    for (int i = 0; i < 32; ++i) EXPECT_EQ(id->bytes[i], i * 8);
}

TEST(NodeIdJson, RefusesWhatIsNotThirtyTwoBytes) {
    struct Case {
        std::string text;
        std::string error;
    };
    // Element errors carry the failing index as a prefix. Every element in these arrays is bad, so
    // index 0 is the one reported. The length is refused both one below and one above 32.
    const Case cases[] = {
        {"\"00ff\"", "invalid type: string \"00ff\", expected tuple struct NodeId"},
        {"{}", "invalid type: map, expected tuple struct NodeId"},
        {byte_array(31), "invalid length 31, expected tuple struct NodeId of 32 bytes"},
        {byte_array(33), "invalid length 33, expected tuple struct NodeId of 32 bytes"},
        {byte_array(32, "256"), "[0]: invalid value: integer `256`, expected u8"},
        {byte_array(32, "-1"), "[0]: invalid value: integer `-1`, expected u8"},
        {byte_array(32, "1.5"), "[0]: invalid type: floating point `1.5`, expected u8"},
        {"[1,2", "parse error at line 1, column 5: syntax error while parsing array - unexpected end of input; "
                 "expected ']'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto id = from_json<NodeId>(c.text);
        ASSERT_FALSE(id.ok());
        EXPECT_EQ(id.error().text, c.error);
    }
}

TEST(NodeInfoJson, ReadsNamedFields) {
    // The tag is the largest u64 and the address is bracketed IPv6, so both limits must read back
    // without loss.
    auto info = from_json<NodeInfo>(R"({"addr": "[2001:db8::1]:7001", "tag": 18446744073709551615, "node_id": )" +
                                    byte_array(32, "255") + "}");
    ASSERT_TRUE(info.ok()) << info.error().text;
    EXPECT_EQ(info->addr.to_string(), "[2001:db8::1]:7001");
    EXPECT_EQ(info->tag, 18446744073709551615u);
    EXPECT_EQ(info->node_id.to_string(), "ffffffffffffffff");
}

TEST(NodeInfoJson, RefusesMalformedRecords) {
    const std::string id = byte_array(32);
    struct Case {
        std::string text;
        std::string error;
    };
    // Errors inside a field are prefixed with that field's name, while missing, unknown and
    // duplicate fields are reported without a prefix. A repeated tag is refused; neither value is
    // kept.
    const Case cases[] = {
        {"[]", "invalid type: sequence, expected struct NodeInfo"},
        {R"({"addr": "1.2.3.4:5", "tag": 0})", "missing field `node_id`"},
        {R"({"node_id": )" + id + R"(, "addr": "1.2.3.4:5", "tag": 0, "port": 1})",
         "unknown field `port`, expected field identifier: one of `node_id`, `addr`, `tag`"},
        {R"({"node_id": )" + id + R"(, "addr": "1.2.3.4", "tag": 0})",
         "addr: invalid value: string \"1.2.3.4\", expected socket address"},
        {R"({"node_id": )" + id + R"(, "addr": "1.2.3.4:5", "tag": -3})", "tag: invalid value: integer `-3`, expected u64"},
        {R"({"node_id": )" + byte_array(2) + R"(, "addr": "1.2.3.4:5", "tag": 0})",
         "node_id: invalid length 2, expected tuple struct NodeId of 32 bytes"},
        {R"({"node_id": )" + id + R"(, "addr": "1.2.3.4:5", "tag": 0, "tag": 1})", "duplicate field `tag`"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto info = from_json<NodeInfo>(c.text);
        ASSERT_FALSE(info.ok());
        EXPECT_EQ(info.error().text, c.error);
    }
}

}  // namespace
}  // namespace kiv_dht
