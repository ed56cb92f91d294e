/*
 * Checks the media frame types and the two fake encoders by what they produce. Frames take a
 * wall-clock timestamp when built and keep the fields they are given. The fake audio encoder
 * returns the same fill bytes on every call. The fake video encoder's output depends on a public
 * counter that each encode advances.
 */
#include "kiv_p2p/media.h"

#include <vector>

#include <gtest/gtest.h>

#include "kiv_base/clock.h"

namespace {

using namespace kiv_p2p;

// Two clock reads taken around construction bound the timestamp from both sides. The ASSERT first
// rules out a failed clock read, because both results are dereferenced below.
TEST(MediaFrames, StampedWithTheWallClockAndKeepTheirFields) {
    const auto before = kiv_base::wall_clock_unix_ms();
    AudioFrame audio(48000, 2, {1, 2, 3});
    VideoFrame video(true, 640, 480, {9});
    const auto after = kiv_base::wall_clock_unix_ms();
    ASSERT_TRUE(before && after);

    EXPECT_GE(audio.timestamp_ms, *before);
    EXPECT_LE(audio.timestamp_ms, *after);
    EXPECT_EQ(audio.data, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(audio.param_u32, 48000u);
    EXPECT_EQ(audio.param_u8, 2);

    EXPECT_GE(video.timestamp_ms, *before);
    EXPECT_LE(video.timestamp_ms, *after);
    EXPECT_EQ(video.data, std::vector<std::uint8_t>{9});
    EXPECT_TRUE(video.flag);
    EXPECT_EQ(video.first_u32, 640u);
    EXPECT_EQ(video.second_u32, 480u);
}

// Encoding twice from a const encoder shows that the audio output carries no state from one call
// to the next.
TEST(FakeAudioEncoder, EightyBytesOfBBWithItsParameters) {
    const FakeAudioEncoder encoder{44100, 1};
    for (int i = 0; i < 2; ++i) {
        const AudioFrame frame = encoder.encode();
        EXPECT_EQ(frame.data, std::vector<std::uint8_t>(80, 0xBB));
        EXPECT_EQ(frame.param_u32, 44100u);
        EXPECT_EQ(frame.param_u8, 1);
    }
}

TEST(FakeVideoEncoder, KeyFrameEveryThirtyFramesNumberedLittleEndian) {
    struct Case {
        std::uint64_t counter;
        std::size_t size;
        bool flag;
    };
    // Each row starts a fresh encoder at the given counter. A multiple of 30 gives 30000 bytes
    // with flag false, and any other value gives 10000 bytes with flag true. For 2^64 − 7, the
    // remainder mod 30 is 16 − 7 = 9, so it is not a multiple.
    const Case cases[] = {
        {0, 30000, false},  {1, 10000, true},  {2, 10000, true},   {29, 10000, true},
        {30, 30000, false}, {31, 10000, true}, {0x0102030405060708, 10000, true},
        {0xFFFFFFFFFFFFFFF9, 10000, true},  // 2^64 - 7; 2^64 is 16 mod 30
    };
    for (const auto& c : cases) {
        FakeVideoEncoder encoder{c.counter, 7, 8};
        const VideoFrame frame = encoder.encode();
        ASSERT_EQ(frame.data.size(), c.size) << c.counter;
        EXPECT_EQ(frame.flag, c.flag) << c.counter;
        for (std::size_t i = 0; i < 8; ++i) {
            // The first 8 bytes hold the counter with its low byte first. For 0x0102030405060708,
            // byte 0 is 0x08 and byte 7 is 0x01. Every byte after these is 0xAA.
            EXPECT_EQ(frame.data[i], static_cast<std::uint8_t>(c.counter >> (8 * i))) << c.counter << " byte " << i;
        }
        EXPECT_EQ(std::vector<std::uint8_t>(frame.data.begin() + 8, frame.data.end()),
                  std::vector<std::uint8_t>(c.size - 8, 0xAA));
        EXPECT_EQ(frame.first_u32, 7u);
        EXPECT_EQ(frame.second_u32, 8u);
        // encode raises the counter by one. For the 2^64 − 7 row this gives 2^64 − 6, so no row
        // wraps around.
        EXPECT_EQ(encoder.frame_counter, c.counter + 1);
    }
}

// Three calls from zero show the counter driving both the size pattern and the numbering. Only
// frame 0 gets the 30000-byte form.
TEST(FakeVideoEncoder, ConsecutiveFramesFromZero) {
    FakeVideoEncoder encoder{0, 1, 2};
    const VideoFrame a = encoder.encode();
    const VideoFrame b = encoder.encode();
    const VideoFrame c = encoder.encode();
    EXPECT_EQ(a.data.size(), 30000u);
    EXPECT_EQ(b.data.size(), 10000u);
    EXPECT_EQ(c.data.size(), 10000u);
    EXPECT_FALSE(a.flag);
    EXPECT_TRUE(b.flag);
    EXPECT_TRUE(c.flag);
    EXPECT_EQ(a.data[0], 0x00);
    EXPECT_EQ(b.data[0], 0x01);
    EXPECT_EQ(c.data[0], 0x02);
    EXPECT_EQ(encoder.frame_counter, 3u);
}

}  // namespace
