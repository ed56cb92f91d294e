#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace kiv_base {

// Each byte as two lower-case hex digits, high nibble first.
std::string hex_lower(std::span<const std::uint8_t> bytes);

}  // namespace kiv_base
