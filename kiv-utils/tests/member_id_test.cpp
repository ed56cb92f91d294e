/*
 * GoogleTest cases for the member id functions. They cover round trips at each range boundary,
 * accepted non-canonical spellings, refused names and digit strings, delta bounds, normalisation
 * and the reserved-name helpers. Each refusal is checked against the exact text its error must
 * carry. The PrintTo overloads sit in the library's namespace so that failing comparisons of error
 * variants print readably.
 */
#include "kiv_utils/member_id.h"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <string>

namespace kiv_utils::member_id {

__extension__ typedef unsigned __int128 UnsignedDelta;

// Readable failure output for the error variants.
void PrintTo(const InvalidKivname& e, std::ostream* os) { *os << "InvalidKivname(\"" << e.name << "\")"; }
// Streams have no standard output for a 128-bit integer, so the decimal digits are built by hand,
// each new one inserted at the front.
void PrintTo(const DeltaOutOfRange& e, std::ostream* os) {
    const bool negative = e.delta < 0;
    // Negating after the cast to unsigned keeps the minimum 128-bit value printable: its magnitude
    // 2^127 fits the unsigned type but not the signed one.
    UnsignedDelta magnitude = negative ? -static_cast<UnsignedDelta>(e.delta) : static_cast<UnsignedDelta>(e.delta);
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
        magnitude /= 10;
    } while (magnitude != 0);
    *os << "DeltaOutOfRange(" << (negative ? "-" : "") << digits << ")";
}

}  // namespace kiv_utils::member_id

namespace {

namespace mid = kiv_utils::member_id;
using mid::DeltaOutOfRange;
using mid::InvalidKivname;
using mid::MemberIdDelta;
using mid::MemberIdError;
using mid::ReservedMemberNameClass;

// The decimal value of kCenter, 2^63 - 1.
constexpr std::uint64_t C = 9223372036854775807ULL;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
// Built in 128 bits because 2^63 is one past the signed 64-bit range, and it is the largest valid
// delta.
const MemberIdDelta kTwo63 = static_cast<MemberIdDelta>(1) << 63;

// Builds the expected error variant, so each check compares the whole variant including the
// carried text.
MemberIdError invalid(std::string name) { return InvalidKivname{std::move(name)}; }

TEST(MemberId, IdsAndCanonicalNamesBothWays) {
    struct Case {
        std::uint64_t id;
        const char* name;
    };
    // Each range edge appears here: C - 36 is "dec_10" because 36 is "10" in base36, C + 99999 is
    // the last sys name, and C + 100000 is the first plain name.
    const Case cases[] = {
        {0, "dec_1y2p0ij32e8e7"},
        {1, "dec_1y2p0ij32e8e6"},
        {C - 36, "dec_10"},
        {C - 1, "dec_1"},
        {C, "sys_0"},
        {C + 1, "sys_1"},
        {C + 99999, "sys_255r"},
        {C + 100000, "1000000"},
        {C + 100001, "1000001"},
        {kMax, "1y2p0ik32c38g"},
    };
    // Each case is checked in both directions, so the name must be the canonical one, not merely
    // accepted.
    for (const Case& c : cases) {
        EXPECT_EQ(mid::member_id_to_kivname(c.id), c.name) << c.id;
        auto back = mid::kivname_to_member_id(c.name);
        ASSERT_TRUE(back.ok()) << c.name;
        EXPECT_EQ(*back, c.id) << c.name;
    }
}

TEST(MemberId, AcceptsNonCanonicalSpellings) {
    struct Case {
        const char* name;
        std::uint64_t id;
    };
    // Leading zeros, case, inner full stops and blanks, and Unicode white space at the ends are
    // all normalised away before decoding.
    const Case cases[] = {
        {"sys_000", C},
        {"01000000", C + 100000},
        {" SYS_1 ", C + 1},
        {"s.y.s_ 1", C + 1},
        {"\tDec_1\n", C - 1},
        {"dec_01y2p0ij32e8e7", 0},
        {"1Y2P0IK32C38G", kMax},
        {"\xC2\xA0sys_1\xE3\x80\x80", C + 1},  // no-break space and ideographic space
    };
    for (const Case& c : cases) {
        auto r = mid::kivname_to_member_id(c.name);
        ASSERT_TRUE(r.ok()) << c.name;
        EXPECT_EQ(*r, c.id) << c.name;
    }
}

TEST(MemberId, RefusedNamesCarryTheNameAsGiven) {
    // Each is refused with the exact text passed in, neither trimmed nor lowered, as " SYS_255S "
    // shows.
    const char* names[] = {
        "",
        "   ",
        " . ",
        "sys_255s",       // 100000
        " SYS_255S ",
        "sys_",
        "sys_.",
        "dec_",
        "dec_0",
        "dec_000",
        "dec_1y2p0ij32e8e8",  // 2^63
        "zzzzzz",             // 36^6 - 1
        "1y2p0ik32c38h",      // one past the largest id
        "3w5e11264sgsf",      // 2^64 - 1 as a value, beyond the plain range
        "3w5e11264sgsg",      // sum overflows
        "zzzzzzzzzzzzz",      // product overflows
        "sys0",               // plain, too small
        "tav",                // reserved names are not ids
        "sys_-1",
        "sys_1_",
        "dec_\xC3\xA9",
        "sys_1\t2",  // inner white space other than a blank stays
        "\xFF",
    };
    for (const char* name : names) {
        auto r = mid::kivname_to_member_id(name);
        ASSERT_FALSE(r.ok()) << name;
        EXPECT_EQ(r.error(), invalid(name));
    }
}

TEST(MemberId, Base36) {
    struct Case {
        std::uint64_t value;
        const char* text;
    };
    const Case cases[] = {{0, "0"}, {35, "z"}, {36, "10"}, {2176782336ULL, "1000000"}, {kMax, "3w5e11264sgsf"}};
    for (const Case& c : cases) {
        EXPECT_EQ(mid::encode_base36(c.value), c.text);
        auto back = mid::decode_base36(c.text, "whole");
        ASSERT_TRUE(back.ok()) << c.text;
        EXPECT_EQ(*back, c.value);
    }
    // Leading zeros and mixed case decode alike: "000Zz" is 35 * 36 + 35 = 1295.
    EXPECT_EQ(*mid::decode_base36("000Zz", "x"), 35u * 36 + 35);
    // A failure names the whole input, not the digits.
    for (const char* digits : {"", "_", "1-2", "3w5e11264sgsg", "10000000000000", "\xC3\xA9"}) {
        auto r = mid::decode_base36(digits, "dec_whole");
        ASSERT_FALSE(r.ok()) << digits;
        EXPECT_EQ(r.error(), invalid("dec_whole"));
    }
}

TEST(MemberId, FromDelta) {
    struct Case {
        MemberIdDelta delta;
        std::uint64_t id;
    };
    // -(2^63 - 1) and 2^63 are the inclusive ends, giving id 0 and the largest id.
    const Case ok_cases[] = {{0, C}, {1, C + 1}, {-1, C - 1}, {-(kTwo63 - 1), 0}, {kTwo63, kMax}};
    for (const Case& c : ok_cases) {
        auto r = mid::member_id_from_delta(c.delta);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(*r, c.id);
    }
    // One past each end and the 128-bit extremes are refused, and the error carries the delta
    // itself.
    const MemberIdDelta refused[] = {
        -kTwo63,
        kTwo63 + 1,
        std::numeric_limits<MemberIdDelta>::max(),
        std::numeric_limits<MemberIdDelta>::min(),
    };
    for (MemberIdDelta d : refused) {
        auto r = mid::member_id_from_delta(d);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), MemberIdError{DeltaOutOfRange{d}});
    }
}

TEST(MemberId, Normalize) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {" T.a V ", "tav"},
        {" . .  ..", ""},
        {"A\tB", "a\tb"},
        {"\xC2\xA0X\xE2\x80\x83", "x"},
        {"\xC3\x89t\xC3\xA9", "\xC3\x89t\xC3\xA9"},  // only ASCII letters are lowered
        {". \t .", "\t"},                           // the blanks go after trimming
    };
    for (const Case& c : cases) EXPECT_EQ(mid::normalize_kivname(c.in), c.out) << c.in;
}

// Only characters are trimmed: an overlong form of a tab or blank stays in the
// name, which then is no member name.
TEST(MemberId, OverlongWhiteSpaceIsNotTrimmed) {
    const std::string names[] = {"\xC0\x89sys_1", "sys_1\xC0\xA0", "\xE0\x80\xA0sys_1"};
    for (const std::string& name : names) {
        // Normalising leaves each of these byte sequences untouched, and lookup refuses it with
        // that same text.
        EXPECT_EQ(mid::normalize_kivname(name), name);
        auto r = mid::kivname_to_member_id(name);
        ASSERT_FALSE(r.ok()) << name;
        EXPECT_EQ(r.error(), invalid(name));
    }
}

TEST(MemberId, CanonicalReservedAlias) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Empty text counts as all digits and becomes "0"; text with any non-digit is returned as is.
    const Case cases[] = {{"000", "0"}, {"0070", "70"}, {"1", "1"}, {"a01", "a01"}, {"", "0"}, {"01a", "01a"}};
    for (const Case& c : cases) EXPECT_EQ(mid::canonical_reserved_alias(c.in), c.out) << c.in;
}

TEST(MemberId, ReservedMemberNameClass) {
    using Class = std::optional<ReservedMemberNameClass>;
    struct Case {
        const char* name;
        Class cls;
    };
    // "0 1" normalises to "01" and strips to "1". "dec_tav" has an id prefix and so is not
    // reserved. "0" and "2" strip to themselves and match nothing.
    const Case cases[] = {
        {"TAV", ReservedMemberNameClass::Tav},   {"tav", ReservedMemberNameClass::Tav},
        {"1", ReservedMemberNameClass::Tav},     {"001", ReservedMemberNameClass::Tav},
        {"0 1", ReservedMemberNameClass::Tav},   {"tavz", ReservedMemberNameClass::Tavz},
        {" T.A.V.Z ", ReservedMemberNameClass::Tavz},
        {"0", std::nullopt},                     {"sys_1", std::nullopt},
        {"dec_tav", std::nullopt},               {"tav1", std::nullopt},
        {"sys", std::nullopt},                   {"2", std::nullopt},
    };
    for (const Case& c : cases) {
        auto r = mid::reserved_member_name_class(c.name);
        ASSERT_TRUE(r.ok()) << c.name;
        EXPECT_EQ(*r, c.cls) << c.name;
    }
    // Only names that normalise to nothing are refused; every other name gets a class or none.
    for (const char* name : {"   ", "", ". ."}) {
        auto r = mid::reserved_member_name_class(name);
        ASSERT_FALSE(r.ok()) << name;
        EXPECT_EQ(r.error(), invalid(name));
    }
}

TEST(MemberId, CanonicalReservedMemberKivname) {
    struct Case {
        const char* name;
        const char* alias;
    };
    const Case accepted[] = {
        {"001", "1"},
        {" Tavz ", "tavz"},
        {"TAV", "tav"},
        {"0 0 1", "1"},
        // A full stop hides the inner white space from the first trim; the
        // result is still the canonical name, not "\n1" or "\tTAVZ".
        {".\n1", "1"},
        {".\t0 0 1", "1"},
        {". \tTAVZ", "tavz"},
    };
    // Each result is one of "tav", "tavz" or "1", whatever spacing, case or leading zeros the name
    // had.
    for (const Case& c : accepted) {
        auto r = mid::canonical_reserved_member_kivname(c.name);
        ASSERT_TRUE(r.ok()) << c.name;
        EXPECT_EQ(*r, c.alias);
    }
    struct Refused {
        const char* name;
        const char* carried;
    };
    // "0" strips to itself and is not reserved, and "sys_0" has an id prefix; both are refused
    // with the name as given.
    const Refused refused[] = {
        {"hello", "hello"},
        {"sys_0", "sys_0"},
        {"0", "0"},
        {"  ", "  "},
        // Normalised to a lone tab: the alias is refused in its own name.
        {". \t .", "\t"},
    };
    for (const Refused& c : refused) {
        auto r = mid::canonical_reserved_member_kivname(c.name);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error(), invalid(c.carried)) << c.name;
    }
}

}  // namespace
