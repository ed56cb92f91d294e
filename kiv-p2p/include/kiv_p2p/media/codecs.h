#pragma once
// Synthetic encoders that stand in for real codecs: they make frames of a
// recognisable shape and size, for exercising the media path.

#include <cstdint>

#include "kiv_p2p/media/frame.h"

namespace kiv_p2p {

struct FakeAudioEncoder {
    std::uint32_t param_u32 = 0;
    std::uint8_t param_u8 = 0;

    // 80 bytes of 0xBB with the encoder's parameters.
    AudioFrame encode() const;
};

struct FakeVideoEncoder {
    // Frames made so far; the next frame's number n.
    std::uint64_t frame_counter = 0;
    std::uint32_t first_u32 = 0;
    std::uint32_t second_u32 = 0;

    // Every 30th frame (n = 0 included) is a 30000-byte frame with flag false,
    // the others 10000 bytes with flag true; all bytes 0xAA but the first 8,
    // which hold n little-endian.
    VideoFrame encode();
};

}  // namespace kiv_p2p
