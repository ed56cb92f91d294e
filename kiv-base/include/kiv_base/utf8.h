#pragma once
// UTF-8 validation with the position of the first fault, following the
// "maximal subpart" rule. Error texts:
// "invalid utf-8 sequence of {n} bytes from index {i}" and
// "incomplete utf-8 byte sequence from index {i}".

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kiv_base/result.h"

namespace kiv_base {

struct Utf8Error {
    std::size_t valid_up_to = 0;
    // Length of the invalid sequence (1 to 3); empty when the input ends inside
    // an otherwise valid sequence.
    std::optional<std::size_t> error_len;

    std::string text() const;
    bool operator==(const Utf8Error&) const = default;
};

Result<void, Utf8Error> validate_utf8(std::span<const std::uint8_t> bytes);
Result<void, Utf8Error> validate_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// Replaces every invalid sequence with U+FFFD, as a lossy display does.
std::string utf8_lossy(std::string_view bytes);

// One character of a text and the number of bytes it takes.
struct Utf8Char {
    char32_t code_point = 0;
    std::size_t len = 0;
    bool operator==(const Utf8Char&) const = default;
};

// The character a text begins with, or nothing when the text is empty or
// begins with a sequence that is no character (invalid or cut short). The
// text is divided into characters and faulty sequences exactly as the
// validator divides it.
std::optional<Utf8Char> first_utf8_char(std::string_view bytes);
// The character a text ends with, under the same front-to-back division, or
// nothing when the text is empty or ends in a sequence that is no character.
std::optional<Utf8Char> last_utf8_char(std::string_view bytes);

}  // namespace kiv_base
