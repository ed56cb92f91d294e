/*
 * Tests parsing, rendering and time comparison of governed-time attestations against fixed texts.
 * The accept cases pin the reading rule: line endings, skipped lines, blanks and quotes around
 * keys and values, and that the first line of a key decides. The failure cases pin both the
 * message and the order in which checks run, so a text with several faults names the first one.
 * Round trips show which attestations survive render then parse, and the tolerance cases probe
 * both argument orders up to the largest uint64.
 */
#include "kiv_governed_time/attestation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace {

using kiv_governed_time::GovernedTimeAttestation;
using kiv_governed_time::parse_kiv_info_time_response;
using kiv_governed_time::render_kiv_info_time_response;

// The largest uint64, used to probe window bounds and differences where they could wrap.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// A well-formed response in the authority's own key order.
const std::string kValid =
    "unix_ms=1700000000500\n"
    "issued_at_unix_ms=1700000000000\n"
    "valid_until_unix_ms=1700000060000\n"
    "source=kivinfo/time\n"
    "nonce=n-1\n"
    "signature=sig\n";

// Always fills source with kivinfo/time, the only source the parser accepts, so expected values
// differ only in nonce, signature and the three times.
GovernedTimeAttestation attestation(std::string nonce, std::string signature, std::uint64_t unix_ms,
                                    std::uint64_t issued_at, std::uint64_t valid_until) {
    return GovernedTimeAttestation{"kivinfo/time", std::move(nonce), std::move(signature), unix_ms, issued_at,
                                   valid_until};
}

const GovernedTimeAttestation kValidParsed = attestation("n-1", "sig", 1700000000500, 1700000000000, 1700000060000);

// Where a key repeats, later lines are ignored even when they are invalid, as unix_ms=abc,
// source=other and the empty signature are in FirstLineOfAKeyDecides. unix_ms is never checked
// against the window, so 1 parses with a window of 100 to 200.
TEST(TimeResponseParse, AcceptsWhatTheReadingRuleAllows) {
    struct Case {
        const char* name;
        std::string text;
        GovernedTimeAttestation want;
    };
    // ReverseOrder shows that key order is free and that a comment line, a blank line, a line
    // without '=' and an unrelated key are all skipped. In BlanksAroundEquals, "5" loses its
    // quotes, +42 and 0042 both read as 42, and the signature keeps its inner blanks once its
    // leading quotes go. EmptyNonce shows that a value runs to the end of its line, keeping later
    // '=' and inner quotes, and that kMax is a valid bound.
    const Case cases[] = {
        {"AuthorityOrder", kValid, kValidParsed},
        {"ReverseOrderCrlfAndUnrelatedLines",
         "# comment\r\nsignature=sig\r\nfoo=bar\r\nnonce=n-1\r\n\r\nno equals sign here\r\n"
         "source=kivinfo/time\r\nvalid_until_unix_ms=1700000060000\r\nx: y\r\n"
         "issued_at_unix_ms=1700000000000\r\nunix_ms=1700000000500\r\n",
         kValidParsed},
        {"LastLineWithoutLineFeed",
         "unix_ms=1\nissued_at_unix_ms=2\nvalid_until_unix_ms=3\nsource=kivinfo/time\nnonce=n\nsignature=s",
         attestation("n", "s", 1, 2, 3)},
        {"BlanksAroundEqualsAndQuotedValues",
         "  unix_ms  =  \"5\"  \n\tissued_at_unix_ms\t=\t+42\n valid_until_unix_ms = 0042\n"
         "  source   =  \"kivinfo/time\"  \nnonce=\"\"x\"\"\nsignature = \"\"\"s i g\"",
         attestation("x", "s i g", 5, 42, 42)},
        {"UnicodeWhiteSpaceTrimmedAroundKeyAndValue",
         "\xC2\xA0unix_ms\xE3\x80\x80=\xE2\x80\x83" "7\xC2\x85\nissued_at_unix_ms=7\nvalid_until_unix_ms=7\n"
         "source=kivinfo/time\nnonce=n\nsignature=\xE2\x80\xA8s\xE2\x80\xA9\n",
         attestation("n", "s", 7, 7, 7)},
        {"EmptyNonceAndValuesHoldingEqualsAndInnerQuotes",
         "unix_ms=0\nissued_at_unix_ms=0\nvalid_until_unix_ms=18446744073709551615\nsource=kivinfo/time\n"
         "nonce=\nsignature=a=b=\"c\"d\n",
         attestation("", "a=b=\"c\"d", 0, 0, kMax)},
        {"UnixMsOutsideWindow",
         "unix_ms=1\nissued_at_unix_ms=100\nvalid_until_unix_ms=200\nsource=kivinfo/time\nnonce=n\nsignature=s\n",
         attestation("n", "s", 1, 100, 200)},
        {"FirstLineOfAKeyDecides",
         "unix_ms=1\nunix_ms=abc\nissued_at_unix_ms=2\nvalid_until_unix_ms=3\nsource=kivinfo/time\n"
         "source=other\nnonce=first\nnonce=second\nsignature=s\nsignature=\n",
         attestation("first", "s", 1, 2, 3)},
        // Only a carriage return right before a line feed ends a line; one inside stays.
        {"CarriageReturnInsideValueKept",
         "unix_ms=1\nissued_at_unix_ms=2\nvalid_until_unix_ms=3\nsource=kivinfo/time\nnonce=a\rb\r\n"
         "signature=s\r\r\n",
         attestation("a\rb", "s", 1, 2, 3)},
        // A key is matched whole: a longer key that begins with it is another key.
        {"KeyMatchedWhole",
         "unix_ms_extra=9\nxunix_ms=9\nunix_ms=1\nissued_at_unix_ms=2\nvalid_until_unix_ms=3\nsource=kivinfo/time\n"
         "nonce=n\nsignature=s\n",
         attestation("n", "s", 1, 2, 3)},
    };
    for (const Case& c : cases) {
        auto got = parse_kiv_info_time_response(c.text);
        // ASSERT stops at the first case that fails to parse and prints the parser's own message
        // next to the case name.
        ASSERT_TRUE(got.ok()) << c.name << ": " << got.error();
        EXPECT_EQ(*got, c.want) << c.name;
    }
}

// Each case fails at a different step, and the expected message shows which check ran first.
TEST(TimeResponseParse, FailuresInCheckOrder) {
    // A valid numeric prefix, so the text-key cases get past the number and window checks.
    const std::string times = "unix_ms=1\nissued_at_unix_ms=2\nvalid_until_unix_ms=3\n";
    struct Case {
        const char* name;
        std::string text;
        const char* error;
    };
    // Numbers go first. A text holding only text keys, or UNIX_MS, or a colon instead of '=',
    // reports unix_ms missing, and an invalid unix_ms fails before issued_at is looked for. The
    // text keys are all fetched before any is checked, so a missing signature is reported ahead of
    // a wrong source, and a wrong source ahead of an empty signature. Blanks inside quotes are
    // kept, so " 5" is not a number.
    const Case cases[] = {
        {"Empty", "", "kivinfo time response missing unix_ms"},
        {"UnixMsFirstAmongMissing", "source=kivinfo/time\nnonce=n\nsignature=s\n",
         "kivinfo time response missing unix_ms"},
        {"KeyCaseSensitive", "UNIX_MS=1\nissued_at_unix_ms=2\nvalid_until_unix_ms=3\n",
         "kivinfo time response missing unix_ms"},
        {"ColonIsNoEquals", "unix_ms: 1\nissued_at_unix_ms=2\n", "kivinfo time response missing unix_ms"},
        {"UnixMsInvalidBeforeIssuedAtLookedAt", "unix_ms=abc\n", "kivinfo time response has invalid unix_ms"},
        {"FirstInvalidLineDecides", "unix_ms=abc\nunix_ms=5\n", "kivinfo time response has invalid unix_ms"},
        {"Negative", "unix_ms=-1\n", "kivinfo time response has invalid unix_ms"},
        {"TwoToThe64", "unix_ms=18446744073709551616\n", "kivinfo time response has invalid unix_ms"},
        {"EmptyNumber", "unix_ms=\n", "kivinfo time response has invalid unix_ms"},
        {"EmptyQuotedNumber", "unix_ms=\"\"\n", "kivinfo time response has invalid unix_ms"},
        {"PlusAlone", "unix_ms=+\n", "kivinfo time response has invalid unix_ms"},
        {"DoublePlus", "unix_ms=++1\n", "kivinfo time response has invalid unix_ms"},
        {"BlankInsideQuotes", "unix_ms=\" 5\"\n", "kivinfo time response has invalid unix_ms"},
        {"BlankInsideNumber", "unix_ms=1 2\n", "kivinfo time response has invalid unix_ms"},
        {"NonAsciiDigit", "unix_ms=\xD9\xA1\n", "kivinfo time response has invalid unix_ms"},
        {"MissingIssuedAt", "unix_ms=1\nvalid_until_unix_ms=3\n", "kivinfo time response missing issued_at_unix_ms"},
        {"InvalidIssuedAt", "unix_ms=1\nissued_at_unix_ms=2.0\n", "kivinfo time response has invalid issued_at_unix_ms"},
        {"MissingValidUntil", "unix_ms=1\nissued_at_unix_ms=2\n", "kivinfo time response missing valid_until_unix_ms"},
        {"InvalidValidUntil", "unix_ms=1\nissued_at_unix_ms=2\nvalid_until_unix_ms=0x3\n",
         "kivinfo time response has invalid valid_until_unix_ms"},
        {"WindowBeforeTextKeys", "unix_ms=1\nissued_at_unix_ms=100\nvalid_until_unix_ms=99\n",
         "kivinfo time response valid_until is before issued_at"},
        {"MissingSource", times + "nonce=n\nsignature=s\n", "kivinfo time response missing source"},
        {"MissingNonce", times + "source=kivinfo/time\nsignature=s\n", "kivinfo time response missing nonce"},
        {"MissingSignatureBeforeSourceCheck", times + "source=other\nnonce=n\n",
         "kivinfo time response missing signature"},
        {"PendingSource", times + "source=kivinfo/time-pending\nnonce=n\nsignature=s\n",
         "unsupported time source: kivinfo/time-pending"},
        {"SourceLetterCase", times + "source=KivInfo/Time\nnonce=n\nsignature=s\n",
         "unsupported time source: KivInfo/Time"},
        {"SourceBlankInsideQuotesKept", times + "source=\"kivinfo/time \"\nnonce=n\nsignature=s\n",
         "unsupported time source: kivinfo/time "},
        {"EmptySource", times + "source=\nnonce=n\nsignature=s\n", "unsupported time source: "},
        {"FirstSourceDecides", times + "source=other\nsource=kivinfo/time\nnonce=n\nsignature=s\n",
         "unsupported time source: other"},
        {"SourceBeforeSignature", times + "source=other\nnonce=n\nsignature=\n", "unsupported time source: other"},
        {"EmptySignature", times + "source=kivinfo/time\nnonce=n\nsignature=\n",
         "kivinfo time response signature is empty"},
        {"SpaceInQuotesSignature", times + "source=kivinfo/time\nnonce=n\nsignature=\" \"\n",
         "kivinfo time response signature is empty"},
        {"UnicodeBlankSignature", times + "source=kivinfo/time\nnonce=n\nsignature=\"\xE3\x80\x80\t\xC2\xA0\"\n",
         "kivinfo time response signature is empty"},
        {"FirstSignatureDecides", times + "source=kivinfo/time\nnonce=n\nsignature=\nsignature=s\n",
         "kivinfo time response signature is empty"},
    };
    for (const Case& c : cases) {
        auto got = parse_kiv_info_time_response(c.text);
        ASSERT_FALSE(got.ok()) << c.name;
        EXPECT_EQ(got.error(), c.error) << c.name;
    }
}

// A signature made of bytes that only spell white space is not blank.
TEST(TimeResponseParse, OverlongBlankSignatureIsNotEmpty) {
    const std::string signatures[] = {"\xC0\xA0", "\xE0\x82\x85", "\xE0\x82\xA0\xC0\x89"};
    for (const std::string& signature : signatures) {
        auto got = parse_kiv_info_time_response("unix_ms=1\nissued_at_unix_ms=2\nvalid_until_unix_ms=3\n"
                                                "source=kivinfo/time\nnonce=n\nsignature=" +
                                                signature + "\n");
        ASSERT_TRUE(got.ok()) << got.error();
        EXPECT_EQ(*got, attestation("n", signature, 1, 2, 3));
        // The parser and has_signature_value agree on these signatures, since both use one
        // blankness test.
        EXPECT_TRUE(got->has_signature_value());
    }
}

TEST(TimeResponseParse, WindowBoundaryIsInclusive) {
    // Builds a text in which only the window bounds vary.
    auto text = [](std::uint64_t issued, std::uint64_t until) {
        return "unix_ms=0\nissued_at_unix_ms=" + std::to_string(issued) + "\nvalid_until_unix_ms=" +
               std::to_string(until) + "\nsource=kivinfo/time\nnonce=n\nsignature=s\n";
    };
    // Equal bounds pass at 1000 and at kMax, and one below issued_at fails at both ends, so the
    // comparison neither wraps nor is off by one.
    EXPECT_TRUE(parse_kiv_info_time_response(text(1000, 1000)).ok());
    EXPECT_TRUE(parse_kiv_info_time_response(text(kMax, kMax)).ok());
    EXPECT_FALSE(parse_kiv_info_time_response(text(1000, 999)).ok());
    EXPECT_FALSE(parse_kiv_info_time_response(text(kMax, kMax - 1)).ok());
}

TEST(TimeAttestation, PendingPlaceholderNeverPassesAsAResponse) {
    // The placeholder's source differs from the accepted kivinfo/time. Rendering and parsing it
    // back therefore fails at the source check, even though every field is present and the
    // signature is not blank.
    auto p = GovernedTimeAttestation::kiv_info_pending(1700000000000, 1700000300000);
    EXPECT_EQ(p, (GovernedTimeAttestation{"kivinfo/time-pending", "pending-kiv-info-nonce",
                                          "pending-kiv-info-signature", 1700000000000, 1700000000000,
                                          1700000300000}));
    EXPECT_TRUE(p.has_signature_value());
    auto back = parse_kiv_info_time_response(render_kiv_info_time_response(p));
    ASSERT_FALSE(back.ok());
    EXPECT_EQ(back.error(), "unsupported time source: kivinfo/time-pending");
}

TEST(TimeAttestation, RenderText) {
    // The key order is fixed as unix_ms, source, issued_at, valid_until, nonce, signature,
    // whatever order the text was parsed from; numbers are bare and texts are quoted.
    EXPECT_EQ(render_kiv_info_time_response(kValidParsed),
              "unix_ms=1700000000500\n"
              "source=\"kivinfo/time\"\n"
              "issued_at_unix_ms=1700000000000\n"
              "valid_until_unix_ms=1700000060000\n"
              "nonce=\"n-1\"\n"
              "signature=\"sig\"\n");
    // A default attestation renders zeros and empty quoted texts; it would not parse back, since
    // its source is empty.
    EXPECT_EQ(render_kiv_info_time_response(GovernedTimeAttestation{}),
              "unix_ms=0\nsource=\"\"\nissued_at_unix_ms=0\nvalid_until_unix_ms=0\nnonce=\"\"\nsignature=\"\"\n");
}

TEST(TimeAttestation, RenderThenParseGivesTheSameAttestation) {
    // These survive quoting: an empty nonce, '=' inside values, quotes inside the signature but
    // not at either end, nonce bytes above 0x7F, and kMax times. The signature is never blank,
    // because the parser rejects that.
    const GovernedTimeAttestation cases[] = {
        kValidParsed,
        attestation("", "s", 0, 0, 0),
        attestation("a=b", "x \"quoted\" y", kMax, kMax, kMax),
        attestation("n\xC3\xA9", "sig with = and spaces", 5, 0, kMax),
    };
    for (const GovernedTimeAttestation& a : cases) {
        auto back = parse_kiv_info_time_response(render_kiv_info_time_response(a));
        ASSERT_TRUE(back.ok()) << back.error();
        EXPECT_EQ(*back, a);
    }
}

TEST(TimeAttestation, HasSignatureValue) {
    struct Case {
        const char* signature;
        bool want;
    };
    // Strings made only of white space, the multi-byte entries included, are blank. Any other
    // character, even one surrounded by blanks, counts as a value.
    const Case cases[] = {
        {"", false}, {" ", false}, {"\t\r\n", false}, {"\xE3\x80\x80\xC2\xA0", false},
        {"x", true}, {"  x  ", true}, {"\xC2\xA0x", true},
    };
    for (const Case& c : cases) {
        GovernedTimeAttestation a;
        a.signature = c.signature;
        EXPECT_EQ(a.has_signature_value(), c.want) << '"' << c.signature << '"';
    }
}

TEST(TimeTolerance, AbsDiffAndInclusiveBound) {
    struct Case {
        std::uint64_t left, right, tolerance;
        std::uint64_t diff;
        bool within;
    };
    // Each row is tried in both argument orders. {0, kMax} gives kMax without wrapping and passes
    // only with tolerance kMax. {1000, 1300} passes at 300 and fails at 299.
    const Case cases[] = {
        {1000, 1300, 300, 300, true},
        {1000, 1300, 299, 300, false},
        {5, 5, 0, 0, true},
        {5, 6, 0, 1, false},
        {0, kMax, kMax, kMax, true},
        {0, kMax, kMax - 1, kMax, false},
        {kMax, kMax - 1, 1, 1, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kiv_governed_time::abs_diff(c.left, c.right), c.diff) << c.left << " " << c.right;
        EXPECT_EQ(kiv_governed_time::abs_diff(c.right, c.left), c.diff) << c.left << " " << c.right;
        EXPECT_EQ(kiv_governed_time::within_tolerance(c.left, c.right, c.tolerance), c.within)
            << c.left << " " << c.right << " " << c.tolerance;
        EXPECT_EQ(kiv_governed_time::within_tolerance(c.right, c.left, c.tolerance), c.within)
            << c.left << " " << c.right << " " << c.tolerance;
    }
}

}  // namespace
