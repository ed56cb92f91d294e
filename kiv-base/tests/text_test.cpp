#include "kiv_base/text.h"

#include <gtest/gtest.h>

namespace {

TEST(Trim, UnicodeWhiteSpaceFromBothEnds) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"", ""},
        {"  a b  ", "a b"},
        {"\t\n\v\f\r x \r\n", "x"},
        {"\xC2\x85" "x" "\xC2\xA0", "x"},                      // U+0085, U+00A0
        {"\xE1\x9A\x80" "x" "\xE2\x80\x8A", "x"},              // U+1680, U+200A
        {"\xE2\x80\xA8\xE2\x80\xA9" "x" "\xE2\x80\xAF", "x"},  // U+2028, U+2029, U+202F
        {"\xE2\x81\x9F" "x" "\xE3\x80\x80", "x"},              // U+205F, U+3000
        {"\xE2\x80\x8B" "x", "\xE2\x80\x8B" "x"},              // U+200B is not white space
        {"\xC2\xA0", ""},
        {"x\xA0", "x\xA0"},                                    // a lone continuation byte stays
        {"\xFF ", "\xFF"},
    };
    for (const Case& c : cases) EXPECT_EQ(kiv_base::trim(c.in), c.out) << c.in;
}

TEST(Trim, BlankTest) {
    EXPECT_TRUE(kiv_base::is_blank(""));
    EXPECT_TRUE(kiv_base::is_blank(" \t\xE3\x80\x80"));
    EXPECT_FALSE(kiv_base::is_blank(" . "));
}

}  // namespace
