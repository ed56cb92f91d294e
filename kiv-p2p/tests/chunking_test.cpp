/*
 * Tests splitting a frame into chunks. Chunks are cut in order with any shorter remainder last,
 * and each carries the frame id and the caller's total unchanged. A zero chunk size is refused,
 * and because chunk indexes are 16-bit, a frame may yield at most 65536 chunks.
 */
#include "kiv_p2p/chunking.h"

#include <numeric>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace kiv_p2p;

// Byte i holds i modulo 256, so a reordered or shifted join would not match the input.
std::vector<std::uint8_t> counting_bytes(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    std::iota(v.begin(), v.end(), std::uint8_t{0});
    return v;
}

TEST(ChunkFrame, CutsInOrderWithTheRestLast) {
    struct Case {
        std::size_t length;
        std::size_t chunk_size;
        std::vector<std::size_t> sizes;
    };
    // 10 bytes in chunks of 4 give sizes 4, 4 and 2; an empty frame gives no chunks at all.
    const Case cases[] = {
        {10, 4, {4, 4, 2}}, {8, 4, {4, 4}}, {1, 1, {1}}, {3, 1, {1, 1, 1}}, {5, 100, {5}}, {0, 4, {}},
    };
    for (const auto& c : cases) {
        const auto bytes = counting_bytes(c.length);
        auto r = chunk_frame(bytes, c.chunk_size, 0xDEADBEEFCAFEF00D, 3);
        ASSERT_TRUE(r.ok());
        const auto& chunks = r.value();
        ASSERT_EQ(chunks.size(), c.sizes.size()) << c.length << "/" << c.chunk_size;
        std::vector<std::uint8_t> joined;
        for (std::size_t k = 0; k < chunks.size(); ++k) {
            EXPECT_EQ(chunks[k].data.size(), c.sizes[k]);
            EXPECT_EQ(chunks[k].index, k);
            EXPECT_EQ(chunks[k].frame_id, 0xDEADBEEFCAFEF00Du);
            EXPECT_EQ(chunks[k].total, 3);  // carried unchanged, whatever the count
            joined.insert(joined.end(), chunks[k].data.begin(), chunks[k].data.end());
        }
        EXPECT_EQ(joined, bytes);
    }
}

TEST(ChunkFrame, ZeroChunkSizeIsRefused) {
    const auto bytes = counting_bytes(4);
    // A zero size is refused even for an empty frame, which would otherwise need no chunks.
    for (const std::size_t length : {std::size_t{0}, std::size_t{4}}) {
        auto r = chunk_frame(std::span(bytes).first(length), 0, 1, 1);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().to_string(), "chunk size must be at least 1");
    }
}

TEST(ChunkFrame, IndexesStayDistinctUpToTheSixteenBitLimit) {
    const std::vector<std::uint8_t> bytes(65537);
    auto at_limit = chunk_frame(std::span(bytes).first(65536), 1, 9, 0);
    ASSERT_TRUE(at_limit.ok());
    ASSERT_EQ(at_limit.value().size(), 65536u);
    EXPECT_EQ(at_limit.value().back().index, 65535);

    // One chunk more would repeat index 0 and splice the frame wrongly.
    auto beyond = chunk_frame(bytes, 1, 9, 0);
    ASSERT_FALSE(beyond.ok());
    EXPECT_EQ(beyond.error().to_string(), "frame needs more than 65536 chunks");

    // Chunks of 2 bring 65537 bytes to 32768 full chunks plus a 1-byte remainder, 32769 in all,
    // which is within the limit.
    auto wider = chunk_frame(bytes, 2, 9, 0);
    ASSERT_TRUE(wider.ok());
    EXPECT_EQ(wider.value().size(), 32769u);
    EXPECT_EQ(wider.value().back().data.size(), 1u);
}

}  // namespace
