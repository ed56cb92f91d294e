/*
 * Packs and unpacks the fixed datagram header. Byte 0 holds the message type, bytes 1 to 8 the
 * session id, byte 9 the channel id, and bytes 10 to 17 the sequence; the session id and sequence
 * are big-endian.
 */
#include "kiv_p2p/wire.h"

#include "kiv_base/bytes.h"

namespace kiv_p2p {

Result<void> WireHeader::encode(const WireHeader& header, std::span<std::uint8_t> buffer) {
    if (buffer.size() < SIZE) return kiv_base::err(P2PError::wire("buffer too small for header"));
    buffer[0] = static_cast<std::uint8_t>(header.msg_type);
    kiv_base::store_big_endian(&buffer[1], header.session_id);
    buffer[9] = header.channel_id;
    kiv_base::store_big_endian(&buffer[10], header.seq);
    return {};
}

Result<DecodedDatagram> WireHeader::decode(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < SIZE) return kiv_base::err(P2PError::wire("buffer too small for header decode"));
    // Only types 0 and 1 are accepted, and any other value is refused before the cast.
    if (bytes[0] > 1) return kiv_base::err(P2PError::wire("invalid msg_type"));
    WireHeader h;
    h.msg_type = static_cast<MsgType>(bytes[0]);
    h.session_id = kiv_base::load_big_endian<std::uint64_t>(&bytes[1]);
    h.channel_id = bytes[9];
    h.seq = kiv_base::load_big_endian<std::uint64_t>(&bytes[10]);
    // The payload is a view into the input bytes, valid only as long as that buffer is.
    return DecodedDatagram{h, bytes.subspan(SIZE)};
}

}  // namespace kiv_p2p
