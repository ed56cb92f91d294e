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

}  // namespace kiv_base
