#include "kiv_p2p/wire.h"

namespace kiv_p2p {

namespace {

void put_be64(std::uint8_t* p, std::uint64_t v) {
    for (int i = 7; i >= 0; --i) {
        p[i] = static_cast<std::uint8_t>(v);
        v >>= 8;
    }
}

std::uint64_t get_be64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
    return v;
}

}  // namespace

Result<void> WireHeader::encode(const WireHeader& header, std::span<std::uint8_t> buffer) {
    if (buffer.size() < SIZE) return kiv_base::err(P2PError::wire("buffer too small for header"));
    buffer[0] = static_cast<std::uint8_t>(header.msg_type);
    put_be64(&buffer[1], header.session_id);
    buffer[9] = header.channel_id;
    put_be64(&buffer[10], header.seq);
    return {};
}

Result<DecodedDatagram> WireHeader::decode(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < SIZE) return kiv_base::err(P2PError::wire("buffer too small for header decode"));
    if (bytes[0] > 1) return kiv_base::err(P2PError::wire("invalid msg_type"));
    WireHeader h;
    h.msg_type = static_cast<MsgType>(bytes[0]);
    h.session_id = get_be64(&bytes[1]);
    h.channel_id = bytes[9];
    h.seq = get_be64(&bytes[10]);
    return DecodedDatagram{h, bytes.subspan(SIZE)};
}

}  // namespace kiv_p2p
