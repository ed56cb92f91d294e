/*
 * Pins down Result's construction rules at compile time, then its runtime behaviour. A bare value
 * becomes a success only when it already has the value type and that type differs from the error
 * type. ok() and err() mark the side explicitly, and KIV_TRY returns early with the error of a
 * failed call.
 */
#include "kiv_base/result.h"

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

namespace {

using kiv_base::err;
using kiv_base::ok;
using kiv_base::Result;

// A success must be spelt as the value type itself: anything merely
// convertible to it is more likely a forgotten err().
static_assert(!std::is_convertible_v<const char*, Result<bool, std::string>>);
// A string literal's array type converts to bool in the language, through its pointer, yet it must
// not become a bool success.
static_assert(!std::is_convertible_v<const char (&)[12], Result<bool, std::string>>);
// int to uint64_t is a standard conversion, yet it is still refused as a success.
static_assert(!std::is_convertible_v<int, Result<std::uint64_t, std::string>>);

// Where value and error are the same type, even the value type itself could be
// either: only ok() or err() says which.
using Text = Result<std::string, std::string>;
static_assert(!std::is_convertible_v<const char*, Text> && !std::is_constructible_v<Text, const char*>);
static_assert(!std::is_convertible_v<std::string, Text> && !std::is_constructible_v<Text, std::string>);
static_assert(!std::is_convertible_v<const std::string&, Text> && !std::is_constructible_v<Text, const std::string&>);
static_assert(std::is_convertible_v<decltype(ok(std::string{})), Text>);
static_assert(std::is_convertible_v<decltype(err(std::string{})), Text>);
// Unlike ok(std::string{}), ok of a literal does not convert to Text, although a std::string could
// be built from the literal.
static_assert(!std::is_convertible_v<decltype(ok("text")), Text>);

static_assert(std::is_convertible_v<bool, Result<bool, std::string>>);
static_assert(std::is_convertible_v<decltype(ok(true)), Result<bool, std::string>>);
static_assert(!std::is_convertible_v<decltype(ok("text")), Result<bool, std::string>>);
static_assert(std::is_convertible_v<decltype(err(std::string{})), Result<bool, std::string>>);
// err() is looser: an err of a literal converts wherever the error type is std::string,
// Result<void, ...> included.
static_assert(std::is_convertible_v<decltype(err("text")), Result<bool, std::string>>);
static_assert(std::is_convertible_v<decltype(err("text")), Result<void, std::string>>);

// The outer braces build the Result from a value, and the inner braces build the vector {1, 2, 3}.
Result<std::vector<int>, std::string> braced() { return {{1, 2, 3}}; }

Result<int, std::string> halve(int n) {
    if (n % 2 != 0) return err("odd");
    return n / 2;
}

Result<int, std::string> quarter(int n) {
    // quarter(8) gives halve(4) = 2. quarter(6) passes halve(6) = 3, then returns halve(3), which
    // fails with "odd".
    KIV_TRY(halve(n));
    return halve(n / 2);
}

TEST(Result, HoldsValueOrErrorAndPropagates) {
    EXPECT_EQ(braced().value(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(quarter(8).value(), 2);
    auto odd = quarter(6);
    ASSERT_FALSE(odd.ok());
    EXPECT_EQ(odd.error(), "odd");
}

Text echo(const std::string& text, bool failed) {
    if (failed) return err(text);
    return ok(text);
}

Text echo_through(const std::string& text, bool failed) {
    // With std::string on both sides, the test below checks that an error passed through KIV_TRY
    // still reads as an error rather than as a success holding the same string.
    KIV_TRY(echo(text, failed));
    return ok(text);
}

TEST(Result, SameTypeKeepsSuccessAndErrorApart) {
    auto good = echo_through("same", false);
    ASSERT_TRUE(good.ok());
    EXPECT_EQ(good.value(), "same");
    auto bad = echo_through("same", true);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "same");
}

}  // namespace
