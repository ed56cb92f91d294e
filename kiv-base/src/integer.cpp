/*
 * Parses unsigned decimal text into fixed-width integers through one template, allowing one
 * leading '+' and giving error text for empty input, a non-digit or a value too large for the
 * type.
 */
#include "kiv_base/integer.h"

#include <limits>

namespace kiv_base {

namespace {

template <typename T>
Result<T, std::string> parse_unsigned(std::string_view text) {
    if (text.empty()) return err(std::string("cannot parse integer from empty string"));
    std::string_view digits = text;
    // Only one '+' is dropped, so "++1" fails on the second '+', and a '-' is always a bad digit.
    if (digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return err(std::string("invalid digit found in string"));
    T value = 0;
    constexpr T max = std::numeric_limits<T>::max();
    // Left to right; at each character the digit test comes before the
    // overflow test, so the first fault in reading order wins.
    for (char c : digits) {
        if (c < '0' || c > '9') return err(std::string("invalid digit found in string"));
        T d = static_cast<T>(c - '0');
        // Tests before multiplying so nothing wraps: value*10+d fits only when value <=
        // (max-d)/10. For uint8_t at value 25, d=5 gives (255-5)/10 = 25 and 255 is kept, while
        // d=6 gives 24 and 256 is refused.
        if (value > (max - d) / 10) return err(std::string("number too large to fit in target type"));
        value = static_cast<T>(value * 10 + d);
    }
    return value;
}

}  // namespace

Result<std::uint64_t, std::string> parse_u64(std::string_view text) { return parse_unsigned<std::uint64_t>(text); }
Result<std::uint32_t, std::string> parse_u32(std::string_view text) { return parse_unsigned<std::uint32_t>(text); }
Result<std::uint16_t, std::string> parse_u16(std::string_view text) { return parse_unsigned<std::uint16_t>(text); }
Result<std::uint8_t, std::string> parse_u8(std::string_view text) { return parse_unsigned<std::uint8_t>(text); }

}  // namespace kiv_base
