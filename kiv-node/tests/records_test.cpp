/*
 * Checks render_record, which writes a record as one key-value pair per line between braces, and
 * the line-based readers that take one field back out of such text. Each reader is driven by a
 * table whose cases give the input text and either the value or the exact error text;
 * check_text_cases runs the tables of string readers. The cases pin how lines are matched, how
 * values are trimmed and which line decides when a key repeats.
 */
#include "kiv_node/records.h"

#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

using namespace kiv_node;

namespace {

// The expected outcome of one read: a value, or an error text.
struct U64Case {
    const char* record;
    bool ok;
    std::uint64_t value;
    // Compared only when ok is false.
    const char* error;
};

// The one template every record file is written from, read back by the
// readers below.
TEST(RenderRecord, LayoutAndReadBack) {
    // An empty record is the two brace lines; values are pasted in as given, so a raw null appears
    // bare and record_quoted only adds quotes around its text.
    EXPECT_EQ(render_record({}), "{\n}\n");
    EXPECT_EQ(render_record({{"only", record_number(0)}}), "{\n  \"only\": 0\n}\n");
    const std::string text = render_record({
        {"name", record_quoted("a\\\"b")},
        {"count", record_number(UINT64_MAX)},
        {"absent", "null"},
    });
    // Pairs are joined by a comma and line feed, each indented two spaces, with a line feed after
    // the closing brace.
    EXPECT_EQ(text, "{\n  \"name\": \"a\\\"b\",\n  \"count\": 18446744073709551615,\n  \"absent\": null\n}\n");
    // The string reader returns the stored text unchanged, backslash included, and the bare null
    // reads as an absent string.
    EXPECT_EQ(json_string_field(text, "name").value(), "a\\\"b");
    EXPECT_EQ(json_u64_field(text, "count").value(), UINT64_MAX);
    EXPECT_EQ(json_nullable_string_field(text, "absent").value(), std::nullopt);
}

TEST(JsonU64Field, Table) {
    const char* const bad = "record field count is not a valid u64";
    // A line matches when, after white space is trimmed, it starts with the quoted key and a
    // colon. The value after the colon is trimmed of white space and trailing commas, may carry a
    // leading plus and leading zeros, and must then be all decimal digits within u64. The first
    // matching line decides; a line with the quoted key but no colon is malformed, and a key not
    // at a line's start is not found.
    const U64Case cases[] = {
        {"{\n  \"count\": 12,\n}\n", true, 12, ""},
        {"\"count\": +12", true, 12, ""},
        {"\"count\": 007 ,, \t", true, 7, ""},
        {"\"count\": 18446744073709551615", true, UINT64_MAX, ""},
        {"\"count\": 12\r", true, 12, ""},  // a carriage return without a line feed is trimmed as white space
        {"\xc2\xa0\t\"count\":\xe3\x80\x80" "9\xe2\x80\xa8", true, 9, ""},  // Unicode white space
        {"\"counter\": 1\n\"count\": 2", true, 2, ""},  // the closing quote is part of the pattern
        {"\"count\": 1\n\"count\": 2", true, 1, ""},    // the first line decides
        {"\"count\": \"12\"", false, 0, bad},
        {"\"count\": -1", false, 0, bad},
        {"\"count\":", false, 0, bad},
        {"\"count\": +", false, 0, bad},
        {"\"count\": 18446744073709551616", false, 0, bad},
        {"\"count\": 1 2", false, 0, bad},
        {"\"count\": 1e3", false, 0, bad},
        {"\"count\": 9\xff", false, 0, bad},
        {"\"count\": x\n\"count\": 2", false, 0, bad},  // even a malformed first match decides
        {"\"count\"\n\"count\": 2", false, 0, "record field count is malformed"},
        {"{ \"count\": 5 }", false, 0, "record missing integer field count"},
        {"\xff\"count\": 5", false, 0, "record missing integer field count"},
        {"", false, 0, "record missing integer field count"},
        {"\n\r\n", false, 0, "record missing integer field count"},
    };
    // ASSERT_EQ on ok stops at the first case with the wrong outcome, before its value or error is
    // read.
    for (const U64Case& c : cases) {
        auto r = json_u64_field(c.record, "count");
        ASSERT_EQ(r.ok(), c.ok) << c.record;
        if (c.ok)
            EXPECT_EQ(*r, c.value) << c.record;
        else
            EXPECT_EQ(r.error(), c.error) << c.record;
    }
}

struct TextCase {
    const char* text;
    const char* value;  // nullptr: the read fails with `error`
    const char* error;
};

// read is a plain function pointer, so any reader taking the text and the key with this result
// type fits.
void check_text_cases(const TextCase* begin, const TextCase* end,
                      kiv_base::Result<std::string, std::string> (*read)(std::string_view, std::string_view),
                      std::string_view key) {
    for (const TextCase* c = begin; c != end; ++c) {
        auto r = read(c->text, key);
        if (c->value) {
            ASSERT_TRUE(r.ok()) << c->text << " -> " << r.error();
            EXPECT_EQ(*r, c->value) << c->text;
        } else {
            ASSERT_FALSE(r.ok()) << c->text << " -> " << *r;
            EXPECT_EQ(r.error(), c->error) << c->text;
        }
    }
}

TEST(JsonStringField, Table) {
    // The value is everything after the first colon, trimmed of white space and trailing commas,
    // then stripped of quotes at both ends; escapes are not undone and a bare null is read as the
    // text null. Only lines starting with exactly the quoted key count.
    const TextCase cases[] = {
        {"  \"name\": \"abc\",", "abc", nullptr},
        {"\"name\": abc", "abc", nullptr},
        {"\"name\": \"\"abc\"\",,", "abc", nullptr},
        {"\"name\": \"a\\\"b\"", "a\\\"b", nullptr},  // nothing is unescaped
        {"\"name\": null,", "null", nullptr},
        {"\"name\": \"\"", "", nullptr},
        {"\"name\": \"udp://[::1]:7001\"", "udp://[::1]:7001", nullptr},  // only the first colon splits
        {"\"name\": \"a\rb\"\r\n", "a\rb", nullptr},                     // an inner carriage return stays
        {"\"name\"\n\"name\": \"x\"", nullptr, "record field name is malformed"},
        {"{ \"name\": \"x\" }", nullptr, "record missing string field name"},
        {"\"name_x\": \"y\"\n\"names\": \"z\"", nullptr, "record missing string field name"},
        {"", nullptr, "record missing string field name"},
    };
    check_text_cases(std::begin(cases), std::end(cases), json_string_field, "name");
}

TEST(JsonFields, CrlfReadsLikeLf) {
    // The same record in LF form; the loop below builds its CRLF twin.
    const std::string lf =
        "{\n  \"node_uuid_v7\": \"0190\",\n  \"seed_node_uuid_v7\": \"ffff\",\n  \"observed_at_unix_ms\": 1700,\n}\n";
    std::string crlf;
    // Each line feed becomes a carriage return and line feed; the trailing carriage return is
    // trimmed as white space, so both forms read alike.
    for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    for (const std::string& text : {lf, crlf}) {
        EXPECT_EQ(*json_string_field(text, "node_uuid_v7"), "0190");
        EXPECT_EQ(*json_string_field(text, "seed_node_uuid_v7"), "ffff");
        EXPECT_EQ(*json_u64_field(text, "observed_at_unix_ms"), 1700u);
    }
}

TEST(JsonFields, KeyAfterAHugeLine) {
    // A 1 MiB line with no line feed holds no key; once a line with the key follows it, the key is
    // found.
    std::string text(1 << 20, 'x');
    EXPECT_EQ(json_u64_field(text, "count").error(), "record missing integer field count");
    text += "\n\"count\": 3";
    EXPECT_EQ(*json_u64_field(text, "count"), 3u);
}

TEST(ParseKeyValueString, Table) {
    // Each line is split at its first "=", its key trimmed and compared case-sensitively; lines
    // without "=" are skipped and the first matching line wins. The value is trimmed and loses its
    // outer quotes, keeping inner quotes and carriage returns, and a key with an inner space does
    // not match.
    const TextCase cases[] = {
        {"   topic   =   \"presence.advertise\"", "presence.advertise", nullptr},
        {"Topic=x\ntopic=y", "y", nullptr},  // keys are case-sensitive
        {"topic: x\ntopic=y", "y", nullptr}, // a line without "=" is skipped
        {"topic=", "", nullptr},
        {"topic==x", "=x", nullptr},
        {"topic=\"a\"b\"", "a\"b", nullptr},
        {"topic=1\ntopic=2", "1", nullptr},
        {"x=1\r\ntopic = v \r\n", "v", nullptr},
        {"topic=a\rb\n", "a\rb", nullptr},
        {"topics=x\n to pic=y", nullptr, "kivskill packed state missing topic"},
        {"", nullptr, "kivskill packed state missing topic"},
    };
    check_text_cases(std::begin(cases), std::end(cases), parse_key_value_string, "topic");

    // Only the first "=" splits, so the rest of the line, further signs included, is the value.
    EXPECT_EQ(*parse_key_value_string("a=b=c", "a"), "b=c");
}

}  // namespace
