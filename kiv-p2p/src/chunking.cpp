/*
 * Splits a byte span into consecutive FrameChunks, checking the chunk size and the chunk count
 * before building any chunk so every index fits 16 bits.
 */
#include "kiv_p2p/chunking.h"

#include <algorithm>

namespace kiv_p2p {

namespace {

// 65536, one chunk per 16-bit index value 0 to 65535.
constexpr std::size_t kMaxChunks = std::size_t{1} << 16;

}  // namespace

Result<std::vector<FrameChunk>> chunk_frame(std::span<const std::uint8_t> bytes, std::size_t chunk_size,
                                            std::uint64_t frame_id, std::uint16_t total) {
    if (chunk_size == 0) return kiv_base::err(P2PError::other("chunk size must be at least 1"));
    // Ceiling division: 10 bytes in chunks of 4 give 2 + 1 = 3 chunks of 4, 4 and 2 bytes; 0 bytes
    // give 0 chunks.
    const std::size_t count = bytes.size() / chunk_size + (bytes.size() % chunk_size != 0 ? 1 : 0);
    if (count > kMaxChunks) return kiv_base::err(P2PError::other("frame needs more than 65536 chunks"));

    std::vector<FrameChunk> chunks;
    chunks.reserve(count);
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t start = k * chunk_size;
        const std::size_t len = std::min(chunk_size, bytes.size() - start);
        const auto piece = bytes.subspan(start, len);
        chunks.push_back(FrameChunk{{piece.begin(), piece.end()}, frame_id, static_cast<std::uint16_t>(k), total});
    }
    return chunks;
}

}  // namespace kiv_p2p
