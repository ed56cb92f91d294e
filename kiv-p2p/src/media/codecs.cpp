/*
 * Builds fixed-content test frames in place of real encoded media. Each audio frame is 80 bytes of
 * one fill value. Video frames run in a 30-frame cycle: counter values 0, 30, 60 and so on give
 * 30000-byte key frames, and the rest give 10000-byte delta frames.
 */
#include "kiv_p2p/media/codecs.h"

#include <cstddef>

namespace kiv_p2p {

namespace {

constexpr std::size_t kAudioFrameBytes = 80;
constexpr std::uint8_t kAudioFill = 0xBB;
constexpr std::uint64_t kKeyFrameInterval = 30;
constexpr std::size_t kKeyFrameBytes = 30000;
constexpr std::size_t kDeltaFrameBytes = 10000;
constexpr std::uint8_t kVideoFill = 0xAA;

}  // namespace

AudioFrame FakeAudioEncoder::encode() const {
    return AudioFrame(param_u32, param_u8, std::vector<std::uint8_t>(kAudioFrameBytes, kAudioFill));
}

VideoFrame FakeVideoEncoder::encode() {
    const std::uint64_t n = frame_counter;
    const bool key = n % kKeyFrameInterval == 0;
    std::vector<std::uint8_t> data(key ? kKeyFrameBytes : kDeltaFrameBytes, kVideoFill);
    // The frame number lets a receiver spot lost or reordered frames at a glance.
    for (std::size_t i = 0; i < 8; ++i) data[i] = static_cast<std::uint8_t>(n >> (8 * i));
    // The flag is set on delta frames. For example, counter 31 gives 31 % 30 = 1, so it yields a
    // 10000-byte frame with the flag true.
    VideoFrame frame(!key, first_u32, second_u32, std::move(data));
    ++frame_counter;
    return frame;
}

}  // namespace kiv_p2p
