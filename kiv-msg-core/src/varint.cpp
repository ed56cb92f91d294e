#include "kiv_msg_core/varint.h"

#include "varint_encode.h"

namespace kiv_msg_core {

namespace {
constexpr std::size_t kMaxVarintBytes = 10;
}

kiv_base::Result<DecodedVarint, MsgError> decode_varint(ByteView bytes) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < kMaxVarintBytes - 1; ++i) {
        if (i >= bytes.size()) return kiv_base::err(MsgError::invalid_payload("truncated varint"));
        const std::uint8_t b = bytes[i];
        value |= static_cast<std::uint64_t>(b & 0x7F) << (7 * i);
        if ((b & 0x80) == 0) return DecodedVarint{value, i + 1};
    }
    if (bytes.size() < kMaxVarintBytes) return kiv_base::err(MsgError::invalid_payload("truncated varint"));
    const std::uint8_t last = bytes[kMaxVarintBytes - 1];
    if ((last & 0x80) != 0) return kiv_base::err(MsgError::invalid_payload("varint overflow"));
    // Only one bit of the tenth group fits in 64 bits; the rest is ignored.
    value |= static_cast<std::uint64_t>(last & 0x01) << 63;
    return DecodedVarint{value, kMaxVarintBytes};
}

void append_varint(Bytes& out, std::uint64_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<std::uint8_t>((value & 0x7F) | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(value));
}

}  // namespace kiv_msg_core
