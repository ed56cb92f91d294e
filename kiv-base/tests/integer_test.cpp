/*
 * Checks that parse_u64 and parse_u16 accept only an optional plus sign followed by decimal
 * digits, with leading zeros allowed. Each refusal carries one of three exact messages: empty
 * input, a bad character, or a value past the target type's maximum.
 */
#include "kiv_base/integer.h"

#include <gtest/gtest.h>

namespace {

using kiv_base::parse_u16;
using kiv_base::parse_u64;

const char* kEmpty = "cannot parse integer from empty string";
const char* kDigit = "invalid digit found in string";
const char* kLarge = "number too large to fit in target type";

struct Case {
    const char* text;
    const char* error;  // nullptr: parses to value
    std::uint64_t value;
};

TEST(ParseU64, AcceptsAndRefuses) {
    // The last two cases fix the order of checks. "99999999999999999999x" overflows before its x
    // is reached, so it reports too large. "1844674407370955161x5" meets the x while still in
    // range, so it reports a bad digit.
    const Case cases[] = {
        {"0", nullptr, 0},
        {"+7", nullptr, 7},
        {"0000099", nullptr, 99},
        {"18446744073709551615", nullptr, 18446744073709551615ull},
        {"", kEmpty, 0},
        {"+", kDigit, 0},
        {"-", kDigit, 0},
        {"-1", kDigit, 0},
        {"++1", kDigit, 0},
        {" 1", kDigit, 0},
        {"1 ", kDigit, 0},
        {"1_000", kDigit, 0},
        {"18446744073709551616", kLarge, 0},
        {"99999999999999999999x", kLarge, 0},
        {"1844674407370955161x5", kDigit, 0},
    };
    for (const Case& c : cases) {
        auto r = parse_u64(c.text);
        if (c.error) {
            ASSERT_FALSE(r.ok()) << c.text;
            EXPECT_EQ(r.error(), c.error) << c.text;
        } else {
            ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
            EXPECT_EQ(*r, c.value) << c.text;
        }
    }
}

// The u16 maximum is 65535. "99999x" passes it at the fifth digit, before the x is read, while
// "9999x9" meets the x first.
TEST(ParseU16, FirstFaultInReadingOrderWins) {
    EXPECT_EQ(parse_u16("99999x").error(), kLarge);
    EXPECT_EQ(parse_u16("9999x9").error(), kDigit);
    EXPECT_EQ(*parse_u16("65535"), 65535);
    EXPECT_EQ(parse_u16("65536").error(), kLarge);
    EXPECT_EQ(*parse_u16("+00065535"), 65535);
}

}  // namespace
