/*
 * Tests the three record codecs byte for byte: decoded fields and payloads, round trips through
 * the packers, and, for each format, the error text of every failure, listed in the order the
 * unpacker checks. Lengths built from kLenMax and len_max_minus probe the overflow test for each
 * header size. They sit one value on either side of the point where start + length stops fitting
 * in 64 bits.
 */
#include "kiv_msg_core/records.h"

#include <gtest/gtest.h>

#include "test_bytes.h"

namespace {

using kiv_msg_core::Bytes;
using kiv_msg_core::KsmMessage;
using kiv_msg_core::MsgError;
using kiv_msg_core::NumberedKdtEnvelope;
using kiv_msg_core::SessionPacket;
using kiv_msg_core_test::cat;
using kiv_msg_core_test::hex;
using kiv_msg_core_test::repeat;

// Varints of lengths at the edge of the address space: 2^64 - 1, and the
// values just below it that start + L still holds for each header length.
const Bytes kLenMax = cat(repeat(0xff, 9), hex("01"));
// The first byte, 0xff - k, carries the low seven bits 0x7f - k, while the eight 0xff bytes and
// the final 01 fill bits 7 to 63. For k = 14 the first byte is f1.
Bytes len_max_minus(std::uint8_t k) {  // 2^64 - 1 - k, for k < 0x7f
    return cat(cat(Bytes{static_cast<std::uint8_t>(0xff - k)}, repeat(0xff, 8)), hex("01"));
}

struct FailCase {
    Bytes in;
    const char* text;
};

// Each case must fail as an invalid payload with exactly the listed text; the input is printed
// when a check misses.
template <typename Unpack>
void expect_failures(Unpack unpack, const std::vector<FailCase>& cases) {
    for (const FailCase& c : cases) {
        auto r = unpack(c.in);
        ASSERT_FALSE(r.ok()) << ::testing::PrintToString(c.in);
        EXPECT_EQ(r.error(), MsgError::invalid_payload(c.text)) << ::testing::PrintToString(c.in);
    }
}

TEST(NumberedKdt, Unpacks) {
    struct Case {
        Bytes in;
        NumberedKdtEnvelope out;
    };
    // The last case reads id 256, the length 81 00 (1 written in two bytes) and the payload 77.
    const Case cases[] = {
        {hex("00 00 00 04 00"), {4, {}}},
        {hex("00 00 00 04 01 aa"), {4, hex("aa")}},
        // Bytes after the payload are ignored.
        {hex("00 00 00 04 01 aa bb cc"), {4, hex("aa")}},
        {hex("ff fe fd fc 02 01 02"), {0xfffefdfc, hex("01 02")}},
        // An over-long length is still the same length.
        {hex("00 00 01 00 81 00 77"), {256, hex("77")}},
    };
    for (const Case& c : cases) {
        auto r = kiv_msg_core::unpack_numbered_kdt(c.in);
        ASSERT_TRUE(r.ok()) << ::testing::PrintToString(c.in) << ": " << r.error().to_string();
        EXPECT_EQ(*r, c.out) << ::testing::PrintToString(c.in);
    }
}

TEST(NumberedKdt, FailuresInCheckOrder) {
    const Bytes id = hex("00 00 00 04");
    // In order: input under five bytes, a varint cut short, a tenth byte with its continuation bit
    // set, a length past the input, then a length greater than 2^64 - 1 - start.
    expect_failures(kiv_msg_core::unpack_numbered_kdt,
                    {
                        {{}, "numbered kdt packet too short"},
                        {id, "numbered kdt packet too short"},
                        {cat(id, hex("80")), "truncated varint"},
                        {cat(id, repeat(0xff, 10)), "varint overflow"},
                        {cat(id, hex("02 aa")), "numbered kdt payload truncated"},
                        {cat(id, hex("80 01")), "numbered kdt payload truncated"},
                        {cat(id, kLenMax), "kdt payload length overflow"},
                        // start is 4 + 10 = 14: 2^64 - 15 still fits, 2^64 - 14 does not.
                        {cat(id, len_max_minus(14)), "numbered kdt payload truncated"},
                        {cat(id, len_max_minus(13)), "kdt payload length overflow"},
                    });
}

TEST(KsmMessage, RoundTripAndFieldOrder) {
    KsmMessage m;
    m.lead_byte = 0xa5;
    m.kind = 3;
    m.first_u64 = 0x0102030405060708;
    m.second_u64 = 0x1112131415161718;
    m.third_u64 = 0xfffffffffffffffe;
    m.tail_u16 = 0xbeef;
    m.payload = hex("de ad");
    const Bytes packed = kiv_msg_core::pack_ksm_message(m);
    // Expected layout: lead byte, kind, the three u64 fields and the u16 big-endian, length 02,
    // then the payload.
    EXPECT_EQ(packed, hex("a5 03 0102030405060708 1112131415161718 fffffffffffffffe beef 02 dead"));
    auto back = kiv_msg_core::unpack_ksm_message(packed);
    ASSERT_TRUE(back.ok()) << back.error().to_string();
    EXPECT_EQ(*back, m);

    // A 200-byte payload needs the two-byte length c8 01, so the payload starts one byte later.
    m.payload = Bytes(200, 0x33);
    auto big = kiv_msg_core::unpack_ksm_message(kiv_msg_core::pack_ksm_message(m));
    ASSERT_TRUE(big.ok());
    EXPECT_EQ(*big, m);
}

TEST(KsmMessage, FailuresInCheckOrder) {
    auto header = [](std::uint8_t kind) {
        // A zeroed 28-byte header with only the kind byte set.
        Bytes h(28, 0);
        h[1] = kind;
        return h;
    };
    // header(255) followed by 80 would be a truncated varint, but the kind test comes first.
    expect_failures(kiv_msg_core::unpack_ksm_message,
                    {
                        {{}, "ksm message too short"},
                        {Bytes(27, 1), "ksm message too short"},
                        // A bare header passes the length test and lacks its varint.
                        {header(1), "truncated varint"},
                        // The kind is refused before the length is looked at.
                        {header(0), "invalid ksm message kind"},
                        {header(4), "invalid ksm message kind"},
                        {cat(header(255), hex("80")), "invalid ksm message kind"},
                        {cat(header(2), repeat(0xff, 10)), "varint overflow"},
                        {cat(header(2), hex("03 aa bb")), "ksm payload truncated"},
                        {cat(header(2), kLenMax), "ksm payload length overflow"},
                        // start is 28 + 10 = 38.
                        {cat(header(3), len_max_minus(38)), "ksm payload truncated"},
                        {cat(header(3), len_max_minus(37)), "ksm payload length overflow"},
                    });
}

TEST(KsmMessage, PackWritesAnyKindAsGiven) {
    KsmMessage m;
    m.kind = 9;
    const Bytes packed = kiv_msg_core::pack_ksm_message(m);
    // 28 header bytes plus the single length byte 00 for the empty payload.
    ASSERT_EQ(packed.size(), 29u);
    EXPECT_EQ(packed[1], 9);
    // The packer writes kind 9 as given; the unpacker refuses it.
    EXPECT_FALSE(kiv_msg_core::unpack_ksm_message(packed).ok());
}

TEST(SessionPacket, KindsReadAsOneTwoOr255) {
    struct Case {
        std::uint8_t wire_kind;
        std::uint8_t kind;
    };
    // Only 1 and 2 survive; 0, 3, 7 and 255 all read as 255.
    const Case cases[] = {{1, 1}, {2, 2}, {0, 255}, {3, 255}, {7, 255}, {255, 255}};
    for (const Case& c : cases) {
        // Header u64 0x102, then the kind under test, then length 1 and the payload ee.
        Bytes in = cat(hex("0000000000000102"), Bytes{c.wire_kind});
        in = cat(in, hex("01 ee"));
        auto r = kiv_msg_core::unpack_session_packet(in);
        ASSERT_TRUE(r.ok()) << int(c.wire_kind);
        EXPECT_EQ(*r, (SessionPacket{0x102, c.kind, hex("ee")})) << int(c.wire_kind);
        // Packing writes the kind it holds, so an unknown kind comes back as 255.
        EXPECT_EQ(kiv_msg_core::pack_session_packet(*r)[8], c.kind);
    }
}

TEST(SessionPacket, RoundTrip) {
    // 0x8000000000000001 sets both the top and bottom bits, so a wrong byte order shows.
    const SessionPacket p{0x8000000000000001, 2, Bytes(128, 0x42)};
    const Bytes packed = kiv_msg_core::pack_session_packet(p);
    // Eight header bytes, the kind, then 128 as the two-byte varint 80 01.
    EXPECT_EQ(Bytes(packed.begin(), packed.begin() + 11), hex("8000000000000001 02 80 01"));
    auto back = kiv_msg_core::unpack_session_packet(packed);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, p);
}

TEST(SessionPacket, FailuresInCheckOrder) {
    // Nine bytes alone fail the length test, which wants at least one length byte after them. Ten
    // 80 bytes reach a tenth byte whose continuation bit is still set.
    const Bytes header = hex("0000000000000000 01");
    expect_failures(kiv_msg_core::unpack_session_packet,
                    {
                        {{}, "session packet too short"},
                        {header, "session packet too short"},
                        {cat(header, hex("80")), "truncated varint"},
                        {cat(header, repeat(0x80, 10)), "varint overflow"},
                        {cat(header, hex("05 01 02 03 04")), "session packet payload truncated"},
                        {cat(header, kLenMax), "payload length overflow"},
                        // start is 9 + 10 = 19.
                        {cat(header, len_max_minus(19)), "session packet payload truncated"},
                        {cat(header, len_max_minus(18)), "payload length overflow"},
                    });
}

}  // namespace
