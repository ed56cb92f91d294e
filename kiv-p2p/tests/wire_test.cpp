/*
 * Fixes the WireHeader byte layout and its refusals, and the display text of each P2PError kind.
 * The header takes 18 bytes: a one-byte message type, an 8-byte big-endian field, one more byte,
 * and a second 8-byte big-endian field. decode returns the header together with the bytes after it
 * as payload.
 */
#include "kiv_p2p/wire.h"

#include <gtest/gtest.h>

#include "kiv_p2p/error.h"

namespace {

using namespace kiv_p2p;
using Bytes = std::vector<std::uint8_t>;

TEST(WireHeader, ByteLayoutIsBigEndian) {
    // Every byte of the multi-byte fields differs from the others, so any byte-order mistake shows
    // in the output.
    WireHeader h{MsgType::Data, 0x0102030405060708ull, 0xfe, 0x1112131415161718ull};
    // The buffer is two bytes longer than the header and filled with 0xee, which shows that encode
    // writes only the first 18 bytes.
    Bytes buf(20, 0xee);
    ASSERT_TRUE(WireHeader::encode(h, buf).ok());
    // Data encodes as 0x01, and each 8-byte field follows with its most significant byte first.
    EXPECT_EQ(buf, (Bytes{0x01, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0xfe, 0x11, 0x12, 0x13, 0x14,
                          0x15, 0x16, 0x17, 0x18, 0xee, 0xee}));
    auto d = WireHeader::decode(buf);
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(d->header, h);
    EXPECT_EQ(Bytes(d->payload.begin(), d->payload.end()), (Bytes{0xee, 0xee}));
}

TEST(WireHeader, Refusals) {
    // One byte short of the 18-byte header.
    Bytes small(17);
    auto e = WireHeader::encode(WireHeader{}, small);
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.error().to_string(), "Wire format error: buffer too small for header");

    struct Case {
        Bytes in;
        const char* text;
    };
    Bytes type2(18, 0);
    type2[0] = 2;
    Bytes type255(40, 0);
    type255[0] = 255;
    // Empty or short input fails on size, even when its first byte would be a valid type; types 2
    // and 255 are refused with enough bytes.
    const Case cases[] = {
        {{}, "Wire format error: buffer too small for header decode"},
        {Bytes(17, 1), "Wire format error: buffer too small for header decode"},
        {type2, "Wire format error: invalid msg_type"},
        {type255, "Wire format error: invalid msg_type"},
    };
    for (const auto& c : cases) {
        auto r = WireHeader::decode(c.in);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().to_string(), c.text);
    }
    // Eighteen zero bytes decode: type 0 is Handshake, and an exact-length buffer leaves an empty
    // payload.
    auto handshake = WireHeader::decode(Bytes(18, 0));
    ASSERT_TRUE(handshake.ok());
    EXPECT_EQ(handshake->header.msg_type, MsgType::Handshake);
    EXPECT_TRUE(handshake->payload.empty());
}

TEST(P2PError, DisplayTexts) {
    // io passes the OS text through unchanged after its prefix, while other adds no prefix at all.
    EXPECT_EQ(P2PError::io(kiv_base::IoError{"Message too long (os error 90)"}).to_string(),
              "IO error: Message too long (os error 90)");
    EXPECT_EQ(P2PError::noise(kiv_noise::Error::decrypt()).to_string(), "Noise error: decrypt error");
    EXPECT_EQ(P2PError::noise(kiv_noise::Error::state(kiv_noise::StateProblem::Exhausted)).to_string(),
              "Noise error: state error: Exhausted");
    EXPECT_EQ(P2PError::no_such_session().to_string(), "No such session");
    EXPECT_EQ(P2PError::handshake_not_complete().to_string(), "Handshake not complete");
    EXPECT_EQ(P2PError::wire("invalid msg_type").to_string(), "Wire format error: invalid msg_type");
    EXPECT_EQ(P2PError::other("Handshake packet from unexpected address").to_string(),
              "Handshake packet from unexpected address");
}

}  // namespace
