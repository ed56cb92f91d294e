/*
 * Constructs audio and video frames, taking the byte buffer by move and stamping each frame with
 * the wall-clock time in Unix milliseconds at construction.
 */
#include "kiv_p2p/media/frame.h"

#include "kiv_base/clock.h"

namespace kiv_p2p {

namespace {

// When the clock yields no value the timestamp is 0, so building a frame never fails on the clock.
std::uint64_t frame_timestamp_ms() { return kiv_base::wall_clock_unix_ms().value_or(0); }

}  // namespace

AudioFrame::AudioFrame(std::uint32_t param_u32_, std::uint8_t param_u8_, std::vector<std::uint8_t> data_)
    : data(std::move(data_)), timestamp_ms(frame_timestamp_ms()), param_u32(param_u32_), param_u8(param_u8_) {}

VideoFrame::VideoFrame(bool flag_, std::uint32_t first_u32_, std::uint32_t second_u32_,
                       std::vector<std::uint8_t> data_)
    : data(std::move(data_)),
      timestamp_ms(frame_timestamp_ms()),
      first_u32(first_u32_),
      second_u32(second_u32_),
      flag(flag_) {}

}  // namespace kiv_p2p
