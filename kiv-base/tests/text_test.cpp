#include "kiv_base/text.h"

#include <gtest/gtest.h>

#include <string>

#include "kiv_base/utf8.h"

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

// Bytes that only spell a white-space character (an overlong form, a
// surrogate, a value beyond U+10FFFF, a cut-short sequence) are no character
// at all: trimming stops at them from either end, and a text holding one is
// never blank.
TEST(Trim, SequencesThatAreNoCharacterAreNeverWhiteSpace) {
    const std::string sequences[] = {
        "\xC0\xA0",          // U+0020 overlong
        "\xC0\x89",          // U+0009 overlong
        "\xE0\x80\xA0",      // U+0020 overlong
        "\xE0\x82\x85",      // U+0085 overlong
        "\xE0\x82\xA0",      // U+00A0 overlong
        "\xED\xA0\x80",      // a surrogate
        "\xF4\x90\x80\x80",  // beyond U+10FFFF
        "\xE3\x80",          // U+3000 cut short
    };
    for (const std::string& s : sequences) {
        EXPECT_EQ(kiv_base::trim(s + "x"), s + "x") << kiv_base::utf8_lossy(s);
        EXPECT_EQ(kiv_base::trim("x" + s), "x" + s) << kiv_base::utf8_lossy(s);
        EXPECT_EQ(kiv_base::trim(" \xC2\xA0" + s + "x\t\xE3\x80\x80"), s + "x") << kiv_base::utf8_lossy(s);
        EXPECT_EQ(kiv_base::trim("\xE2\x80\xA8x" + s + "\xC2\x85 "), "x" + s) << kiv_base::utf8_lossy(s);
        EXPECT_EQ(kiv_base::trim_start(s), s) << kiv_base::utf8_lossy(s);
        EXPECT_EQ(kiv_base::trim_end(s), s) << kiv_base::utf8_lossy(s);
        EXPECT_FALSE(kiv_base::is_blank(s)) << kiv_base::utf8_lossy(s);
        EXPECT_FALSE(kiv_base::is_blank(" " + s + "\xE3\x80\x80")) << kiv_base::utf8_lossy(s);
    }
}

// A white-space character right after or before a faulty sequence is still a
// character and is trimmed.
TEST(Trim, WhiteSpaceBesideFaultySequences) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"\xC0\xA0\xC2\xA0", "\xC0\xA0"},
        {"\xF0\x9F\xC2\xA0", "\xF0\x9F"},            // a cut-short four-byte form, then U+00A0
        {"\xE2\x80\xE2\x80\x83", "\xE2\x80"},        // a cut-short U+2003, then U+2003
        {"\xC2\x85\xE0\x80\x80\xC2\x85", "\xE0\x80\x80"},
    };
    for (const Case& c : cases) EXPECT_EQ(kiv_base::trim(c.in), c.out) << kiv_base::utf8_lossy(c.in);
}

}  // namespace
