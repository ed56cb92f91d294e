#pragma once
// The node UUID: version 7 (RFC 9562 layout), minted from Unix milliseconds
// and ten random bytes. Text form: 32 lower-case hex digits, no dashes.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "kiv_base/result.h"

namespace kiv_node {

class NodeUuidV7 {
public:
    // Times at or above this limit do not fit the 48-bit timestamp.
    static constexpr std::uint64_t kTimeLimitMs = std::uint64_t{1} << 48;

    // Fails with "node UUID time {unix_ms} ms does not fit in 48 bits".
    static kiv_base::Result<NodeUuidV7, std::string> generate(std::uint64_t unix_ms);
    static kiv_base::Result<NodeUuidV7, std::string> from_unix_ms_and_random(
        std::uint64_t unix_ms, const std::array<std::uint8_t, 10>& random);

    // Dashes anywhere are ignored; hex digits of either case.
    static kiv_base::Result<NodeUuidV7, std::string> parse(std::string_view text);

    const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }
    // Bytes 0 to 5 as a big-endian number.
    std::uint64_t timestamp_ms() const;
    std::string to_string() const;

    bool operator==(const NodeUuidV7&) const = default;

private:
    std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace kiv_node
