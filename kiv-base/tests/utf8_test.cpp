/*
 * Tests the UTF-8 helpers. validate_utf8 reports the first fault with its byte index. The fault is
 * either an invalid sequence, sized as the longest prefix that could still begin a valid
 * character, or an incomplete sequence at the end. utf8_lossy swaps each such sequence for U+FFFD.
 * first_utf8_char and last_utf8_char decode an end character only when it is valid.
 */
#include "kiv_base/utf8.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    std::string bytes;
    const char* error;  // nullptr: valid
};

TEST(Utf8, MaximalSubpartPositions) {
    // Overlong leads, surrogates, values past U+10FFFF and lead bytes F5 or above fail at their
    // first byte, because no valid character can continue from them. "\xF0\x9F\x98\x41" counts
    // three bytes because F0 9F 98 could still have begun one.
    const Case cases[] = {
        {"", nullptr},
        {"plain ascii", nullptr},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", nullptr},
        {"\xF4\x8F\xBF\xBF", nullptr},
        {"ab\xFF", "invalid utf-8 sequence of 1 bytes from index 2"},
        {"\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"\xC0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"\xC3\x41", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"x\xE2\x82\x41", "invalid utf-8 sequence of 2 bytes from index 1"},
        {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"\xE0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"\xF0\x9F\x98\x41", "invalid utf-8 sequence of 3 bytes from index 0"},
        {"\xF5\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"abc\xC3", "incomplete utf-8 byte sequence from index 3"},
        {"\xE2\x82", "incomplete utf-8 byte sequence from index 0"},
        {"\xF0\x9F\x98", "incomplete utf-8 byte sequence from index 0"},
    };
    for (const Case& c : cases) {
        auto r = kiv_base::validate_utf8(c.bytes);
        if (c.error) {
            ASSERT_FALSE(r.ok()) << c.error;
            EXPECT_EQ(r.error().text(), c.error);
        } else {
            EXPECT_TRUE(r.ok()) << c.bytes;
        }
    }
}

TEST(Utf8, LossyReplacesEachInvalidSequence) {
    // In "\xE2\x82\x41", the two-byte prefix becomes one replacement, and the A that broke it is
    // kept.
    EXPECT_EQ(kiv_base::utf8_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(kiv_base::utf8_lossy("\xE2\x82\x41"), "\xEF\xBF\xBD" "A");
    EXPECT_EQ(kiv_base::utf8_lossy("ok\xE2\x82"), "ok\xEF\xBF\xBD");
    EXPECT_EQ(kiv_base::utf8_lossy("\xC3\xA9"), "\xC3\xA9");
}

// The first and last character follow the validator's division of the text:
// a faulty sequence at either end gives nothing, whatever its bits spell.
TEST(Utf8, FirstAndLastCharacter) {
    using kiv_base::Utf8Char;
    using Char = std::optional<Utf8Char>;
    struct CharCase {
        std::string bytes;
        Char first, last;
    };
    // Each Utf8Char pairs a code point with its byte length, for example U+3000 at the end takes 3
    // bytes. The last character is judged the way the validator divides the text, so a trailing
    // fault gives nullopt even when a valid character sits just before it.
    const CharCase cases[] = {
        {"", std::nullopt, std::nullopt},
        {"a", Utf8Char{U'a', 1}, Utf8Char{U'a', 1}},
        {"\xC2\xA0x\xE3\x80\x80", Utf8Char{0xA0, 2}, Utf8Char{0x3000, 3}},
        {"\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF", Utf8Char{0x1F600, 4}, Utf8Char{0x10FFFF, 4}},
        {"\xC0\xA0", std::nullopt, std::nullopt},
        {"\xE0\x82\x85", std::nullopt, std::nullopt},
        {"\xED\xA0\x80", std::nullopt, std::nullopt},
        {"\xF4\x90\x80\x80", std::nullopt, std::nullopt},
        {"x\xE2\x80", Utf8Char{U'x', 1}, std::nullopt},
        {"\x80\x80\x80\x80\x80", std::nullopt, std::nullopt},
        {"a\xC2\xA0\xA0", Utf8Char{U'a', 1}, std::nullopt},        // a stray continuation after U+00A0
        {"\xF0\x9F\xC2\xA0", std::nullopt, Utf8Char{0xA0, 2}},     // a cut-short form, then U+00A0
    };
    for (const CharCase& c : cases) {
        EXPECT_EQ(kiv_base::first_utf8_char(c.bytes), c.first) << kiv_base::utf8_lossy(c.bytes);
        EXPECT_EQ(kiv_base::last_utf8_char(c.bytes), c.last) << kiv_base::utf8_lossy(c.bytes);
    }
}

}  // namespace
