#pragma once
// Cutting a frame's bytes into numbered chunks that each fit one datagram.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "kiv_p2p/error.h"

namespace kiv_p2p {

struct FrameChunk {
    std::vector<std::uint8_t> data;
    std::uint64_t frame_id = 0;
    std::uint16_t index = 0;
    std::uint16_t total = 0;

    bool operator==(const FrameChunk&) const = default;
};

// The bytes in order, in pieces of chunk_size bytes, the last holding the rest
// (none for empty bytes); chunk k has index k, and every chunk carries frame_id
// and total unchanged. Refused with `Other`: a chunk_size of 0 ("chunk size
// must be at least 1"), and bytes that need more chunks than a 16-bit index can
// number ("frame needs more than 65536 chunks"), since repeated indexes would
// make a receiver splice the frame wrongly.
Result<std::vector<FrameChunk>> chunk_frame(std::span<const std::uint8_t> bytes, std::size_t chunk_size,
                                            std::uint64_t frame_id, std::uint16_t total);

}  // namespace kiv_p2p
