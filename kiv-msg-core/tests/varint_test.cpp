/*
 * Table-driven tests of decode_varint and the values it reads. Values are stored low seven bits
 * first, so "ac 02" is 0x2c + 2 * 128 = 300. The tests cover the byte count used by each value,
 * the inputs it rejects with their error texts, and the shortest-form length prefix that
 * pack_numbered_kdt writes. They also check MsgError's display texts. Each row names its input
 * when it fails.
 */
#include "kiv_msg_core/varint.h"

#include <gtest/gtest.h>

#include <limits>

#include "kiv_msg_core/records.h"
#include "test_bytes.h"

namespace {

using kiv_msg_core::Bytes;
using kiv_msg_core::decode_varint;
using kiv_msg_core::MsgError;
using kiv_msg_core_test::cat;
using kiv_msg_core_test::hex;
using kiv_msg_core_test::repeat;

// Nine 0xff bytes give 63 one-bits (9 * 7), and bit 0 of the tenth byte supplies bit 63.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(DecodeVarint, Values) {
    struct Case {
        Bytes in;
        std::uint64_t value;
        std::size_t used;
    };
    const Case cases[] = {
        {hex("00"), 0, 1},
        {hex("7f"), 127, 1},
        {hex("80 01"), 128, 2},
        {hex("ac 02"), 300, 2},
        {hex("80 80 01"), 16384, 3},
        // Over-long encodings are accepted.
        {hex("80 00"), 0, 2},
        {hex("ff 80 80 00"), 127, 4},
        // Bytes after the varint are not looked at.
        {hex("05 ff ff"), 5, 1},
        {cat(repeat(0xff, 9), hex("01")), kMax, 10},
        // Of the tenth byte only bit 0 counts.
        {cat(repeat(0xff, 9), hex("7f")), kMax, 10},
        {cat(repeat(0x80, 9), hex("7e")), 0, 10},
        {cat(repeat(0x80, 9), hex("01")), std::uint64_t{1} << 63, 10},
        {cat(repeat(0xff, 9), hex("01 ff")), kMax, 10},
    };
    for (const Case& c : cases) {
        auto r = decode_varint(c.in);
        // ASSERT ends the test at the first row that fails to decode, before r's value is read.
        ASSERT_TRUE(r.ok()) << ::testing::PrintToString(c.in) << ": " << r.error().to_string();
        EXPECT_EQ(r->value, c.value) << ::testing::PrintToString(c.in);
        EXPECT_EQ(r->used, c.used) << ::testing::PrintToString(c.in);
    }
}

TEST(DecodeVarint, Failures) {
    struct Case {
        Bytes in;
        const char* text;
    };
    // A tenth byte with its continuation bit set is an overflow, not a truncation. So nine 0xff
    // bytes followed by 0x80 overflow, while nine 0xff bytes alone are truncated.
    const Case cases[] = {
        {{}, "truncated varint"},
        {hex("80"), "truncated varint"},
        {hex("ff ff"), "truncated varint"},
        {repeat(0xff, 9), "truncated varint"},
        {cat(repeat(0xff, 9), hex("80")), "varint overflow"},
        {repeat(0xff, 10), "varint overflow"},
        {repeat(0xff, 11), "varint overflow"},
    };
    for (const Case& c : cases) {
        auto r = decode_varint(c.in);
        ASSERT_FALSE(r.ok()) << ::testing::PrintToString(c.in);
        EXPECT_EQ(r.error(), MsgError::invalid_payload(c.text)) << ::testing::PrintToString(c.in);
    }
}

// Every packer writes the payload length in its shortest form.
TEST(VarintEncoding, LengthPrefixIsShortestForm) {
    struct Case {
        std::size_t length;
        Bytes prefix;
    };
    const Case cases[] = {
        {0, hex("00")},
        {1, hex("01")},
        {127, hex("7f")},
        {128, hex("80 01")},
        {300, hex("ac 02")},
        {16383, hex("ff 7f")},
        {16384, hex("80 80 01")},
    };
    for (const Case& c : cases) {
        // The payload is length bytes of 0x5a under id 7. For 300 the packed size is 4 + 2 + 300 =
        // 306, with "ac 02" at offset 4 followed directly by the payload.
        const Bytes packed = kiv_msg_core::pack_numbered_kdt({7, Bytes(c.length, 0x5a)});
        ASSERT_EQ(packed.size(), 4 + c.prefix.size() + c.length) << c.length;
        EXPECT_EQ(Bytes(packed.begin() + 4, packed.begin() + 4 + c.prefix.size()), c.prefix) << c.length;
        auto back = decode_varint(Bytes(packed.begin() + 4, packed.end()));
        ASSERT_TRUE(back.ok());
        EXPECT_EQ(back->value, c.length);
        EXPECT_EQ(back->used, c.prefix.size());
    }
}

TEST(MsgError, DisplayTexts) {
    EXPECT_EQ(MsgError::invalid_payload("truncated varint").to_string(), "invalid payload: truncated varint");
    EXPECT_EQ(MsgError::handler("no route").to_string(), "handler error: no route");
    // The same text under two kinds compares unequal, so equality covers the kind as well as the
    // text.
    EXPECT_NE(MsgError::invalid_payload("x"), MsgError::handler("x"));
}

}  // namespace
