#pragma once
// Unsigned decimal integers as the system reads them everywhere: an optional
// single leading "+", then ASCII digits; leading zeros allowed.
// Error texts: "cannot parse integer from empty string",
// "invalid digit found in string", "number too large to fit in target type".

#include <cstdint>
#include <string>
#include <string_view>

#include "kiv_base/result.h"

namespace kiv_base {

Result<std::uint64_t, std::string> parse_u64(std::string_view text);
Result<std::uint32_t, std::string> parse_u32(std::string_view text);
Result<std::uint16_t, std::string> parse_u16(std::string_view text);
Result<std::uint8_t, std::string> parse_u8(std::string_view text);

}  // namespace kiv_base
