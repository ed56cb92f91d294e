#pragma once
// Audio and video frames as the media channels would carry them, stamped with
// the wall clock when made.

#include <cstdint>
#include <vector>

namespace kiv_p2p {

struct AudioFrame {
    // timestamp_ms is the wall clock in Unix milliseconds, rounded down; a clock
    // standing before the epoch stamps 0 rather than failing the frame.
    AudioFrame(std::uint32_t param_u32, std::uint8_t param_u8, std::vector<std::uint8_t> data);

    std::vector<std::uint8_t> data;
    std::uint64_t timestamp_ms = 0;
    std::uint32_t param_u32 = 0;
    std::uint8_t param_u8 = 0;
};

struct VideoFrame {
    // Stamped like AudioFrame.
    VideoFrame(bool flag, std::uint32_t first_u32, std::uint32_t second_u32, std::vector<std::uint8_t> data);

    std::vector<std::uint8_t> data;
    std::uint64_t timestamp_ms = 0;
    std::uint32_t first_u32 = 0;
    std::uint32_t second_u32 = 0;
    bool flag = false;
};

}  // namespace kiv_p2p
