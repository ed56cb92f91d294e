/*
 * Tests the variable-length integer reader and the KivSkill frame format, which packs an id, an
 * action and a payload length as varints followed by the payload bytes. Each varint byte carries 7
 * bits, lowest group first, and its high bit marks that another byte follows. At most ten bytes
 * are read.
 */
#include "kiv_p2p/kivskill_frame.h"

#include <gtest/gtest.h>

namespace {

using namespace kiv_p2p;
using Bytes = std::vector<std::uint8_t>;

TEST(ReadVarint, Table) {
    struct Case {
        Bytes in;
        std::uint64_t value;
        std::size_t len;
        const char* error;  // nullptr when it succeeds
    };
    // Nine 0xff bytes all ask for more and run out of input, while a tenth 0xff still asks for
    // more and is refused as too long. A tenth byte of 0x01 or 0x7f ends the varint at UINT64_MAX.
    const Bytes nine_ff(9, 0xff);
    Bytes ten_ff(10, 0xff);
    Bytes max1 = nine_ff;
    max1.push_back(0x01);
    Bytes max7f = nine_ff;
    max7f.push_back(0x7f);
    // 0xac 0x02 decodes as 0x2c plus 2 times 128, that is 44 + 256 = 300, read from 2 bytes.
    const Case cases[] = {
        {{0x00}, 0, 1, nullptr},
        {{0x7f, 0xaa}, 127, 1, nullptr},
        {{0xac, 0x02}, 300, 2, nullptr},
        {{0x80, 0x00}, 0, 2, nullptr},  // over-long, accepted
        {max1, UINT64_MAX, 10, nullptr},
        {max7f, UINT64_MAX, 10, nullptr},  // bits 1..6 of the tenth byte dropped
        {{}, 0, 0, "incomplete varint"},
        {{0x80}, 0, 0, "incomplete varint"},
        {nine_ff, 0, 0, "incomplete varint"},
        {ten_ff, 0, 0, "varint too long"},
    };
    for (const auto& c : cases) {
        auto r = read_varint(c.in);
        if (c.error) {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().to_string(), std::string("Wire format error: ") + c.error);
        } else {
            ASSERT_TRUE(r.ok());
            EXPECT_EQ(r->value, c.value);
            EXPECT_EQ(r->len, c.len);
        }
    }
}

TEST(KivSkillFrame, PackedBytes) {
    // Id 300 takes two bytes, 0xac 0x02, and an empty payload still writes its zero length.
    EXPECT_EQ((KivSkillFrame{1, 1, {'a', 'b', 'c'}}.pack()), (Bytes{0x01, 0x01, 0x03, 0x61, 0x62, 0x63}));
    EXPECT_EQ((KivSkillFrame{300, 0, {}}.pack()), (Bytes{0xac, 0x02, 0x00, 0x00}));
}

TEST(KivSkillFrame, UnpackFailures) {
    // Here the length varint decodes to UINT64_MAX, far past the one byte that remains.
    Bytes huge_len = {0x01, 0x01, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01, 0x61};
    // Ten 0xff bytes after the id make the action varint too long, and the error names the field
    // it was read for.
    Bytes bad_action = {0x01, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    struct Case {
        Bytes in;
        const char* text;
    };
    const Case cases[] = {
        {{}, "Wire format error: invalid kivskill_id varint"},
        {{0x01}, "Wire format error: invalid action varint"},
        {bad_action, "Wire format error: invalid action varint"},
        {{0x01, 0x01}, "Wire format error: invalid payload length varint"},
        {{0x01, 0x01, 0x05, 0x61}, "Wire format error: payload length exceeds buffer"},
        {huge_len, "Wire format error: payload length exceeds buffer"},
    };
    for (const auto& c : cases) {
        auto r = KivSkillFrame::unpack(c.in);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind(), P2PError::Kind::Wire);
        EXPECT_EQ(r.error().to_string(), c.text);
    }
}

TEST(KivSkillFrame, UnpackLeavesTrailingBytes) {
    // consumed counts only the frame's three bytes, leaving anything after them to the caller.
    for (const Bytes& in : {Bytes{0x01, 0x02, 0x00}, Bytes{0x01, 0x02, 0x00, 0xff, 0xff}}) {
        auto r = KivSkillFrame::unpack(in);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r->frame, (KivSkillFrame{1, 2, {}}));
        EXPECT_EQ(r->consumed, 3u);
    }
}

TEST(KivSkillFrame, RoundTrip) {
    // Ids 127 and 128 straddle the boundary between one- and two-byte varints.
    for (std::uint64_t id : {std::uint64_t{0}, std::uint64_t{127}, std::uint64_t{128}, UINT64_MAX}) {
        for (std::size_t len : {0u, 1u, 300u}) {
            KivSkillFrame f{id, UINT64_MAX - id, Bytes(len)};
            for (std::size_t i = 0; i < len; ++i) f.payload[i] = static_cast<std::uint8_t>(i * 7);
            Bytes packed = f.pack();
            auto r = KivSkillFrame::unpack(packed);
            ASSERT_TRUE(r.ok());
            EXPECT_EQ(r->frame, f);
            EXPECT_EQ(r->consumed, packed.size());
        }
    }
}

}  // namespace
