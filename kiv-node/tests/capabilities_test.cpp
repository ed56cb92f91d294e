/*
 * Pins the text forms of SecretCapability and the rules of its single and list parsers and its
 * renderer. The single parser accepts only the six exact words and otherwise quotes the input,
 * unaltered, after a fixed prefix. The list parser splits on commas, trims each piece, treats
 * all-blank text as an empty list and stops at the first piece the single parser refuses.
 * Rendering joins names with bare commas, so its output parses back to the same list.
 */
#include "kiv_node/capabilities.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kiv_node::parse_secret_capabilities;
using kiv_node::parse_secret_capability;
using kiv_node::render_secret_capabilities;
using kiv_node::SecretCapability;

constexpr SecretCapability kHetzner = SecretCapability::HetznerApi;
constexpr SecretCapability kRuntime = SecretCapability::RuntimeSigning;
constexpr SecretCapability kSeed = SecretCapability::SeedEnrollmentSigning;

// Each word parses to its enumerator and as_str returns the same word, so parsing and printing are
// inverses for all six; the numbers pin the underlying values 0 to 5.
TEST(SecretCapability, TextFormsAndValues) {
    struct Case {
        const char* text;
        unsigned value;
    };
    const Case cases[] = {
        {"hetzner-api", 0},      {"bunny-artifact-write", 1}, {"namecheap-dns", 2},
        {"kiv-info-publish", 3}, {"runtime-signing", 4},      {"seed-enrollment-signing", 5},
    };
    for (const Case& c : cases) {
        auto cap = parse_secret_capability(c.text);
        // ASSERT ends the test at the first word that fails to parse, so *cap below is only read
        // from a successful result.
        ASSERT_TRUE(cap.ok()) << c.text << ": " << cap.error();
        EXPECT_EQ(static_cast<unsigned>(*cap), c.value) << c.text;
        EXPECT_EQ(kiv_node::as_str(*cap), c.text);
    }
}

// Matching is byte for byte: a change of case, any surrounding blank or newline, a trailing NUL, a
// shortened or lengthened word, an underscore and a whole comma list are all refused, and the
// error echoes the input untouched.
TEST(SecretCapability, SingleParseIsExactAndQuotesInputAsGiven) {
    // Built with length 16 so the string keeps an embedded NUL after the fifteen-character name,
    // which a plain literal would stop before.
    const std::string inputs[] = {
        "RUNTIME-SIGNING", "Runtime-Signing", " runtime-signing", "runtime-signing ", "runtime-signing\n",
        "runtime", "runtime-signing-x", "", " ", "runtime_signing", std::string("runtime-signing\0", 16),
        "hetzner-api,runtime-signing",
    };
    for (const std::string& in : inputs) {
        auto cap = parse_secret_capability(in);
        ASSERT_FALSE(cap.ok()) << '"' << in << '"';
        EXPECT_EQ(cap.error(), "unknown secret capability: " + in);
    }
    EXPECT_EQ(parse_secret_capability("").error(), "unknown secret capability: ");
    EXPECT_EQ(parse_secret_capability(" runtime-signing").error(), "unknown secret capability:  runtime-signing");
}

TEST(SecretCapabilityList, Parses) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<SecretCapability> want;
    };
    // Text made only of blanks, including the multibyte ones the case names, gives an empty list,
    // not a list with one empty piece; otherwise order and duplicates are kept as written.
    const Case cases[] = {
        {"Empty", "", {}},
        {"Blanks", "   ", {}},
        {"TabsAndLineBreaks", "\t\r\n\t\n", {}},
        {"UnicodeBlanks", "\xE3\x80\x80\xC2\xA0\xE2\x80\x8A", {}},
        {"One", "namecheap-dns", {SecretCapability::NamecheapDns}},
        {"CommaBlank", "hetzner-api, runtime-signing", {kHetzner, kRuntime}},
        {"BlanksEverywhere", "  hetzner-api  ,  runtime-signing  ", {kHetzner, kRuntime}},
        {"UnicodeBlanksAroundPieces", "\xC2\xA0hetzner-api\xE2\x80\xAF,\xE3\x80\x80runtime-signing\n",
         {kHetzner, kRuntime}},
        {"DuplicatesKept", "runtime-signing,runtime-signing", {kRuntime, kRuntime}},
        {"OrderKept", "seed-enrollment-signing,hetzner-api,seed-enrollment-signing", {kSeed, kHetzner, kSeed}},
        {"All",
         "hetzner-api,bunny-artifact-write,namecheap-dns,kiv-info-publish,runtime-signing,seed-enrollment-signing",
         {kHetzner, SecretCapability::BunnyArtifactWrite, SecretCapability::NamecheapDns,
          SecretCapability::KivInfoPublish, kRuntime, kSeed}},
    };
    for (const Case& c : cases) {
        auto got = parse_secret_capabilities(c.text);
        ASSERT_TRUE(got.ok()) << c.name << ": " << got.error();
        EXPECT_EQ(*got, c.want) << c.name;
    }
}

TEST(SecretCapabilityList, FirstBadPieceEndsTheParse) {
    struct Case {
        const char* name;
        const char* text;
        const char* error;
    };
    // Any empty piece, from a stray comma or from blanks between commas, is refused with an empty
    // quote; only the first bad piece is named, trimmed of outer blanks but not inner ones, and
    // only a comma separates pieces.
    const Case cases[] = {
        {"TrailingComma", "hetzner-api,", "unknown secret capability: "},
        {"LeadingComma", ",hetzner-api", "unknown secret capability: "},
        {"DoubledComma", "hetzner-api,,runtime-signing", "unknown secret capability: "},
        {"CommaAlone", ",", "unknown secret capability: "},
        {"BlankCommaBlank", " , ", "unknown secret capability: "},
        {"FirstUnknownOnly", "alpha, beta", "unknown secret capability: alpha"},
        {"UnknownAfterGood", "hetzner-api, Runtime-Signing , beta", "unknown secret capability: Runtime-Signing"},
        {"PieceTrimmedButInnerBlankKept", " runtime signing ", "unknown secret capability: runtime signing"},
        {"SemicolonIsNoSeparator", "hetzner-api;runtime-signing",
         "unknown secret capability: hetzner-api;runtime-signing"},
    };
    for (const Case& c : cases) {
        auto got = parse_secret_capabilities(c.text);
        ASSERT_FALSE(got.ok()) << c.name;
        EXPECT_EQ(got.error(), c.error) << c.name;
    }
}

// Bytes that merely spell a blank are no blank: the piece keeps them and is
// refused, quoted as given.
TEST(SecretCapabilityList, OverlongBlankIsNotTrimmed) {
    struct Case {
        std::string text, piece;
    };
    const Case cases[] = {
        {"\xC0\xA0runtime-signing", "\xC0\xA0runtime-signing"},
        {"runtime-signing\xE0\x80\xA0 ", "runtime-signing\xE0\x80\xA0"},
        {"hetzner-api, \xE0\x82\xA0runtime-signing", "\xE0\x82\xA0runtime-signing"},
    };
    // The expected pieces have lost their ordinary outer blanks but kept the odd bytes, so
    // trimming ran and stopped at those bytes.
    for (const Case& c : cases) {
        auto got = parse_secret_capabilities(c.text);
        ASSERT_FALSE(got.ok()) << c.text;
        EXPECT_EQ(got.error(), "unknown secret capability: " + c.piece);
    }
}

// Rendering joins names with a bare comma in list order and keeps duplicates; an empty list gives
// the empty string, which parses back to an empty list.
TEST(SecretCapabilityList, RenderAndReadBack) {
    EXPECT_EQ(render_secret_capabilities({}), "");
    EXPECT_EQ(render_secret_capabilities({kSeed, kHetzner, kSeed}),
              "seed-enrollment-signing,hetzner-api,seed-enrollment-signing");
    EXPECT_EQ(render_secret_capabilities({SecretCapability::KivInfoPublish}), "kiv-info-publish");

    const std::vector<SecretCapability> lists[] = {
        {},
        {kRuntime},
        {kSeed, kHetzner, kSeed},
        {SecretCapability::BunnyArtifactWrite, SecretCapability::NamecheapDns, SecretCapability::KivInfoPublish,
         kRuntime, kRuntime},
    };
    for (const auto& list : lists) {
        // The round trip through text must give back the identical vector, duplicates included.
        auto back = parse_secret_capabilities(render_secret_capabilities(list));
        ASSERT_TRUE(back.ok()) << back.error();
        EXPECT_EQ(*back, list);
    }
}

}  // namespace
