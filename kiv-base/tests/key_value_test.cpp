/*
 * Tests find_key_value and the Lines splitter beneath it. Lines ends a line only at a line feed.
 * find_key_value returns the value of the first line whose white-space-trimmed key matches, with
 * the value trimmed and its surrounding double quotes removed.
 */
#include "kiv_base/key_value.h"

#include <gtest/gtest.h>

namespace {

TEST(KeyValue, FirstMatchingLineDecides) {
    struct Case {
        std::string text;
        const char* key;
        std::optional<std::string> value;
    };
    // A key must match whole, so "ab" is not "a". The value keeps any later = signs after the
    // first one, and a line without = never matches.
    const Case cases[] = {
        {"a=1\nb=2\n", "b", "2"},
        {"a=1\r\nb=2\r\n", "b", "2"},
        {" \t a \xC2\xA0= \"x y\" \n", "a", "x y"},
        {"a=\"\"q\"\"\n", "a", "q"},
        {"a=first\na=second\n", "a", "first"},
        {"a=x=y\n", "a", "x=y"},
        {"ab=1\n", "a", std::nullopt},
        {"a\n", "a", std::nullopt},
        {"b=1\na=last", "a", "last"},
        {"a=1\r\r\n", "a", "1"},       // a carriage return not before the line feed is trimmed as white space
        {"a\r=1\n", "a", "1"},
        {"x=1\rA=2\n", "A", std::nullopt},  // a lone carriage return ends no line
        {"", "a", std::nullopt},
    };
    for (const Case& c : cases) {
        auto v = kiv_base::find_key_value(c.text, c.key);
        ASSERT_EQ(v.has_value(), c.value.has_value()) << c.text;
        if (v) {
            EXPECT_EQ(*v, *c.value) << c.text;
        }
    }
}

TEST(Lines, CarriageReturnOnlyBeforeLineFeedIsDropped) {
    // Only the carriage return of a CRLF pair is dropped. Two adjacent line feeds yield an empty
    // line, and the last line needs no terminator.
    kiv_base::Lines lines("a\r\nb\rc\n\nd");
    EXPECT_EQ(*lines.next(), "a");
    EXPECT_EQ(*lines.next(), "b\rc");
    EXPECT_EQ(*lines.next(), "");
    EXPECT_EQ(*lines.next(), "d");
    EXPECT_FALSE(lines.next().has_value());
}

}  // namespace
