#pragma once
// The 18-byte datagram header:
//   0  msg_type (1)   1  session_id (8, big-endian)
//   9  channel_id (1) 10 seq (8, big-endian)    18 payload

#include <cstddef>
#include <cstdint>
#include <span>

#include "kiv_p2p/error.h"

namespace kiv_p2p {

enum class MsgType : std::uint8_t { Handshake = 0, Data = 1 };

struct DecodedDatagram;

struct WireHeader {
    static constexpr std::size_t SIZE = 18;

    MsgType msg_type = MsgType::Handshake;
    std::uint64_t session_id = 0;
    std::uint8_t channel_id = 0;
    std::uint64_t seq = 0;

    // "buffer too small for header" when buffer holds fewer than SIZE bytes.
    static Result<void> encode(const WireHeader& header, std::span<std::uint8_t> buffer);
    // "buffer too small for header decode", then "invalid msg_type".
    static Result<DecodedDatagram> decode(std::span<const std::uint8_t> bytes);

    bool operator==(const WireHeader&) const = default;
};

struct DecodedDatagram {
    WireHeader header;
    std::span<const std::uint8_t> payload;
};

}  // namespace kiv_p2p
