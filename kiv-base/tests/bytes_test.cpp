/*
 * Tests the byte helpers: decoding and encoding of seven-bit varints, big-endian stores, loads and
 * appends, and the plain byte-to-text view. Each varint case pairs input bytes with either a
 * decoded value and length or the error expected, and each encoding is read back to check the
 * round trip.
 */
#include "kiv_base/bytes.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using kiv_base::Varint;
using kiv_base::VarintError;
using Bytes = std::vector<std::uint8_t>;

// Every 0xff byte carries seven one bits with the continuation bit set, so ff(n) gives n bytes
// that never end a varint by themselves.
Bytes ff(std::size_t n) { return Bytes(n, 0xff); }
Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(Varint, ReadsAndRefuses) {
    struct Case {
        const char* what;
        Bytes input;
        std::optional<Varint> value;  // empty: fails with error
        VarintError error;
    };
    // Worked case: 0xac has the continuation bit and low bits 44; 0x02 adds 2 << 7 = 256, giving
    // 300 in 2 bytes. Nine 0xff supply 63 one bits, and a tenth byte of 0x01 sets bit 63, giving
    // UINT64_MAX.
    const Case cases[] = {
        {"zero", {0x00}, Varint{0, 1}, {}},
        {"one byte, rest not looked at", {0x7f, 0xff}, Varint{127, 1}, {}},
        {"two bytes", {0xac, 0x02}, Varint{300, 2}, {}},
        {"over-long zero", {0x80, 0x00}, Varint{0, 2}, {}},
        {"largest", cat(ff(9), {0x01}), Varint{UINT64_MAX, 10}, {}},
        {"tenth byte bits 1 to 6 dropped", cat(ff(9), {0x7f}), Varint{UINT64_MAX, 10}, {}},
        {"tenth byte 0", cat(Bytes(9, 0x80), {0x00}), Varint{0, 10}, {}},
        {"empty", {}, std::nullopt, VarintError::Truncated},
        {"cut after a continuation", {0x80}, std::nullopt, VarintError::Truncated},
        {"nine continuation bytes", ff(9), std::nullopt, VarintError::Truncated},
        {"tenth byte continues", ff(10), std::nullopt, VarintError::TooLong},
        {"tenth byte 80", cat(ff(9), {0x80}), std::nullopt, VarintError::TooLong},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = kiv_base::read_varint(c.input);
        // Stops the case when success differs from what is expected, so the value or error is
        // never taken from the wrong side.
        ASSERT_EQ(r.ok(), c.value.has_value());
        if (c.value)
            EXPECT_EQ(*r, *c.value);
        else
            EXPECT_EQ(r.error(), c.error);
    }
}

TEST(Varint, WritesTheShortestFormAndReadsItBack) {
    struct Case {
        std::uint64_t value;
        Bytes encoding;
    };
    const Case cases[] = {
        {0, {0x00}},
        {127, {0x7f}},
        {128, {0x80, 0x01}},
        {300, {0xac, 0x02}},
        {UINT64_MAX, cat(ff(9), {0x01})},
    };
    for (const auto& c : cases) {
        Bytes out = {0xee};  // appended after what is there
        kiv_base::append_varint(out, c.value);
        EXPECT_EQ(out, cat({0xee}, c.encoding)) << c.value;
        // The length must match the bytes written; 128 needs two bytes because it exceeds seven
        // bits.
        EXPECT_EQ(kiv_base::varint_len(c.value), c.encoding.size()) << c.value;
        auto back = kiv_base::read_varint(c.encoding);
        ASSERT_TRUE(back.ok());
        EXPECT_EQ(*back, (Varint{c.value, c.encoding.size()}));
    }
}

TEST(BigEndian, MostSignificantByteFirst) {
    std::uint8_t b[8];
    kiv_base::store_big_endian(b, std::uint64_t{0x0102030405060708});
    EXPECT_EQ(Bytes(b, b + 8), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(kiv_base::load_big_endian<std::uint64_t>(b), 0x0102030405060708u);
    // Because the most significant byte was stored first, loads at offsets 4 and 6 read the
    // low-order bytes.
    EXPECT_EQ(kiv_base::load_big_endian<std::uint32_t>(b + 4), 0x05060708u);
    EXPECT_EQ(kiv_base::load_big_endian<std::uint16_t>(b + 6), 0x0708u);

    Bytes out = {0xaa};
    kiv_base::append_big_endian(out, std::uint32_t{0xdeadbeef});
    kiv_base::append_big_endian(out, std::uint16_t{0x8001});
    kiv_base::append_big_endian(out, std::uint64_t{UINT64_MAX - 1});
    EXPECT_EQ(out, (Bytes{0xaa, 0xde, 0xad, 0xbe, 0xef, 0x80, 0x01, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xfe}));
}

TEST(AsText, TakesTheBytesUnchanged) {
    const Bytes b = {'a', 0x00, 0xc0, 0xa0, 'z'};
    // The explicit length keeps the embedded NUL, which would otherwise end the literal after 'a'.
    EXPECT_EQ(kiv_base::as_text(b), std::string("a\0\xc0\xa0z", 5));
    EXPECT_TRUE(kiv_base::as_text({}).empty());
}

}  // namespace
