/*
 * Checks NodeUuidV7: parsing text into a version 7 UUID, printing it canonically as 32 lowercase
 * hex digits, minting one from a millisecond time and ten random bytes, and the 48-bit limit on
 * that time. Parse errors are checked in the order parse tests them: digit count, then hex digits,
 * then the version digit, then the variant digit.
 */
#include "kiv_node/node_uuid.h"

#include <gtest/gtest.h>

namespace {

using kiv_node::NodeUuidV7;

TEST(NodeUuidV7, ParseAcceptsDashesAndCaseAndPrintsCanonical) {
    // Canonical form: lowercase, no dashes.
    const char* canonical = "0190f5a27c3e7abc8def0123456789ab";
    // Dashes may stand anywhere, leading, trailing or repeated, and hex letters may be upper case;
    // all four inputs give the same 32 digits.
    const char* inputs[] = {
        "0190f5a27c3e7abc8def0123456789ab",
        "0190f5a2-7c3e-7abc-8def-0123456789ab",
        "-0190F5A27C3E7ABC8DEF0123456789AB--",
        "01-90-f5a27c3e7abc8def0123456789a-b",
    };
    for (const char* in : inputs) {
        auto u = NodeUuidV7::parse(in);
        ASSERT_TRUE(u.ok()) << in << ": " << u.error();
        EXPECT_EQ(u->to_string(), canonical);
    }
}

TEST(NodeUuidV7, ParseFailuresInOrder) {
    struct Case {
        std::string in;
        const char* error;
    };
    // Length counts every non-dash character, so a space, a plus sign or a two-byte UTF-8 letter
    // within 32 characters reaches the hex check instead. Digit 13 must be 7 and digit 17 one of
    // 8, 9, a or b. The ninth case has a wrong version and bad digits and reports the digits; the
    // last has a wrong version and variant and reports the version.
    const Case cases[] = {
        {"", "node UUID must contain 32 hexadecimal digits"},
        {"0190f5a27c3e7abc8def0123456789a", "node UUID must contain 32 hexadecimal digits"},
        {"0190f5a27c3e7abc8def0123456789abc", "node UUID must contain 32 hexadecimal digits"},
        {"0190f5a27c3e7abc8def0123456789ag", "node UUID contains non-hexadecimal digits"},
        {"0190f5a27c3e7abc8def0123456789 b", "node UUID contains non-hexadecimal digits"},
        {"+190f5a27c3e7abc8def0123456789ab", "node UUID contains non-hexadecimal digits"},
        {"0190f5a27c3e7abc8def0123456789\xC3\xA9", "node UUID contains non-hexadecimal digits"},
        {"0190f5a27c3e6abc8def0123456789ab", "node UUID is not version 7"},
        {"0190f5a27c3e6abc0def0123456789zz", "node UUID contains non-hexadecimal digits"},
        {"0190f5a27c3e7abc7def0123456789ab", "node UUID has invalid RFC 4122 variant"},
        {"0190f5a27c3e7abcCdef0123456789ab", "node UUID has invalid RFC 4122 variant"},
        {"0190f5a27c3e6abc7def0123456789ab", "node UUID is not version 7"},
    };
    for (const Case& c : cases) {
        auto u = NodeUuidV7::parse(c.in);
        ASSERT_FALSE(u.ok()) << c.in;
        EXPECT_EQ(u.error(), c.error) << c.in;
    }
    // Every variant digit whose top two bits are 10 is accepted, in either case.
    for (const char* variant : {"8", "9", "a", "b", "A", "B"}) {
        std::string t = std::string("0190f5a27c3e7abc") + variant + "def0123456789ab";
        EXPECT_TRUE(NodeUuidV7::parse(t).ok()) << t;
    }
}

TEST(NodeUuidV7, MintingLayout) {
    std::array<std::uint8_t, 10> r5a;
    r5a.fill(0x5A);
    std::array<std::uint8_t, 10> rff;
    rff.fill(0xFF);
    // t = 2^40 ms prints as the 12 time digits 010000000000. The first random byte keeps its low
    // nibble under version 7 (0x5A gives 7a), the third keeps its low six bits under variant bits
    // 10 (0x5A gives 9a, 0xFF gives bf), and the other random bytes are copied as they are.
    std::uint64_t t = std::uint64_t{1} << 40;
    EXPECT_EQ(NodeUuidV7::from_unix_ms_and_random(t, r5a)->to_string(), "0100000000007a5a9a5a5a5a5a5a5a5a");
    EXPECT_EQ(NodeUuidV7::from_unix_ms_and_random(t, rff)->to_string(), "0100000000007fffbfffffffffffffff");
    EXPECT_EQ(NodeUuidV7::from_unix_ms_and_random(t, rff)->timestamp_ms(), t);
    // generate draws its random bytes itself, so only the timestamp and the result's parseability
    // are checked.
    auto g = NodeUuidV7::generate(1700000000000ull);
    ASSERT_TRUE(g.ok());
    EXPECT_EQ(g->timestamp_ms(), 1700000000000ull);
    EXPECT_TRUE(NodeUuidV7::parse(g->to_string()).ok());
}

TEST(NodeUuidV7, TimeBeyond48BitsIsRefusedNotTruncated) {
    std::array<std::uint8_t, 10> r{};
    // kTimeLimitMs is 2^48, the first time needing a 49th bit: one below it is accepted, and it is
    // itself refused with an error naming the time.
    EXPECT_TRUE(NodeUuidV7::from_unix_ms_and_random(NodeUuidV7::kTimeLimitMs - 1, r).ok());
    auto over = NodeUuidV7::from_unix_ms_and_random(NodeUuidV7::kTimeLimitMs, r);
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error(), "node UUID time 281474976710656 ms does not fit in 48 bits");
    // generate refuses a time that is too large with the same text.
    auto gen = NodeUuidV7::generate(~std::uint64_t{0});
    ASSERT_FALSE(gen.ok());
    EXPECT_EQ(gen.error(), "node UUID time 18446744073709551615 ms does not fit in 48 bits");
}

}  // namespace
