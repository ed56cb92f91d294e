/*
 * Packs and unpacks three record formats that share one tail. Each packer appends the header
 * fields big-endian, then the payload length as a varint, then the payload bytes. Each unpacker
 * first checks that the input covers its header, then lets read_payload decode the length and
 * bound the payload. Only after that does it read the header fields at fixed offsets and copy the
 * payload into an owned buffer. Input after the payload is never looked at.
 */
#include "kiv_msg_core/records.h"

#include <cstddef>
#include <limits>
#include <string>

#include "kiv_base/bytes.h"
#include "kiv_msg_core/varint.h"

namespace kiv_msg_core {

namespace {

// Header sizes: a u32 id; two single bytes, three u64 and a u16 (1 + 1 + 24 + 2); a u64 and a kind
// byte.
constexpr std::size_t kNumberedKdtHeader = 4;
constexpr std::size_t kKsmHeader = 28;
constexpr std::size_t kSessionHeader = 9;

template <typename U>
void put_be(Bytes& out, U value) {
    kiv_base::append_big_endian(out, value);
}

template <typename U>
U get_be(ByteView bytes, std::size_t at) {
    return kiv_base::load_big_endian<U>(bytes.data() + at);
}

// The length goes out as a varint ahead of the bytes, so a 128-byte payload gets the two length
// bytes 80 01.
void put_payload(Bytes& out, const Bytes& payload) {
    kiv_base::append_varint(out, payload.size());
    out.insert(out.end(), payload.begin(), payload.end());
}

struct PayloadTexts {
    const char* overflow;
    const char* truncated;
};

// The shared tail of every unpack: the varint after the header, then the
// payload bounds. The length is compared without ever forming an index past
// the input, so a declared length near 2^64 is refused, not wrapped.
kiv_base::Result<ByteView, MsgError> read_payload(ByteView bytes, std::size_t header, PayloadTexts texts) {
    auto len = decode_varint(bytes.subspan(header));
    if (!len.ok()) return kiv_base::err(std::move(len).error());
    // start is the payload's first index: the header plus the varint's own size, so 4 + 1 = 5 for
    // a kdt with a one-byte length.
    const std::size_t start = header + len->used;
    // With a 64-bit size_t, a ten-byte length after a 4-byte header gives a start of 14. A length
    // of 2^64 - 15 passes this test and then fails the next as truncated, while 2^64 - 14 is
    // refused as overflow.
    if (len->value > std::numeric_limits<std::size_t>::max() - start)
        return kiv_base::err(MsgError::invalid_payload(texts.overflow));
    const std::size_t length = static_cast<std::size_t>(len->value);
    if (start + length > bytes.size()) return kiv_base::err(MsgError::invalid_payload(texts.truncated));
    return bytes.subspan(start, length);
}

Bytes to_bytes(ByteView view) { return Bytes(view.begin(), view.end()); }

}  // namespace

Bytes pack_numbered_kdt(const NumberedKdtEnvelope& envelope) {
    Bytes out;
    // Ten bytes covers the longest varint, so appending the length and the payload fits the
    // reserved space.
    out.reserve(kNumberedKdtHeader + 10 + envelope.payload.size());
    put_be(out, envelope.id);
    put_payload(out, envelope.payload);
    return out;
}

Bytes pack_ksm_message(const KsmMessage& message) {
    Bytes out;
    out.reserve(kKsmHeader + 10 + message.payload.size());
    out.push_back(message.lead_byte);
    out.push_back(message.kind);
    put_be(out, message.first_u64);
    put_be(out, message.second_u64);
    put_be(out, message.third_u64);
    put_be(out, message.tail_u16);
    put_payload(out, message.payload);
    return out;
}

Bytes pack_session_packet(const SessionPacket& packet) {
    Bytes out;
    out.reserve(kSessionHeader + 10 + packet.payload.size());
    put_be(out, packet.header_u64);
    out.push_back(packet.kind);
    put_payload(out, packet.payload);
    return out;
}

kiv_base::Result<NumberedKdtEnvelope, MsgError> unpack_numbered_kdt(ByteView bytes) {
    // Five bytes is the id plus at least one length byte; shorter input fails before any varint is
    // read.
    if (bytes.size() < kNumberedKdtHeader + 1)
        return kiv_base::err(MsgError::invalid_payload("numbered kdt packet too short"));
    auto payload = read_payload(bytes, kNumberedKdtHeader,
                                {"kdt payload length overflow", "numbered kdt payload truncated"});
    if (!payload.ok()) return kiv_base::err(std::move(payload).error());
    return NumberedKdtEnvelope{get_be<std::uint32_t>(bytes, 0), to_bytes(*payload)};
}

kiv_base::Result<KsmMessage, MsgError> unpack_ksm_message(ByteView bytes) {
    // Exactly a header's worth passes here and fails on the missing varint.
    if (bytes.size() < kKsmHeader) return kiv_base::err(MsgError::invalid_payload("ksm message too short"));
    const std::uint8_t kind = bytes[1];
    // The kind is refused before read_payload runs, so a bad kind is reported ahead of a bad
    // length.
    if (kind < 1 || kind > 3) return kiv_base::err(MsgError::invalid_payload("invalid ksm message kind"));
    auto payload = read_payload(bytes, kKsmHeader, {"ksm payload length overflow", "ksm payload truncated"});
    if (!payload.ok()) return kiv_base::err(std::move(payload).error());
    KsmMessage m;
    m.lead_byte = bytes[0];
    m.kind = kind;
    // Offsets follow the layout: kind at 1, the u64 fields at 2, 10 and 18, and the u16 at 26,
    // ending at 28.
    m.first_u64 = get_be<std::uint64_t>(bytes, 2);
    m.second_u64 = get_be<std::uint64_t>(bytes, 10);
    m.third_u64 = get_be<std::uint64_t>(bytes, 18);
    m.tail_u16 = get_be<std::uint16_t>(bytes, 26);
    m.payload = to_bytes(*payload);
    return m;
}

kiv_base::Result<SessionPacket, MsgError> unpack_session_packet(ByteView bytes) {
    if (bytes.size() < kSessionHeader + 1)
        return kiv_base::err(MsgError::invalid_payload("session packet too short"));
    auto payload =
        read_payload(bytes, kSessionHeader, {"payload length overflow", "session packet payload truncated"});
    if (!payload.ok()) return kiv_base::err(std::move(payload).error());
    // Unlike KSM, the kind here is read after the payload checks and never fails: any unknown
    // value is kept as 255, so the wire value is lost.
    const std::uint8_t raw_kind = bytes[8];
    const std::uint8_t kind = (raw_kind == 1 || raw_kind == 2) ? raw_kind : std::uint8_t{255};
    return SessionPacket{get_be<std::uint64_t>(bytes, 0), kind, to_bytes(*payload)};
}

}  // namespace kiv_msg_core
