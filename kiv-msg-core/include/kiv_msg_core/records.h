#pragma once
// The three length-prefixed record formats: a fixed big-endian header, the
// payload length as a varint, then the payload. Packing writes every field as
// it is and cannot fail; unpacking checks in a fixed order and only reads.

#include <cstdint>

#include "kiv_base/result.h"
#include "kiv_msg_core/bytes.h"
#include "kiv_msg_core/error.h"

namespace kiv_msg_core {

// Header: id, u32. Shortest record: 5 bytes.
struct NumberedKdtEnvelope {
    std::uint32_t id = 0;
    Bytes payload;

    bool operator==(const NumberedKdtEnvelope&) const = default;
};

// Header: lead_byte, kind (1 to 3 when read), three u64, one u16: 28 bytes.
struct KsmMessage {
    std::uint8_t lead_byte = 0;
    std::uint8_t kind = 0;
    std::uint64_t first_u64 = 0;
    std::uint64_t second_u64 = 0;
    std::uint64_t third_u64 = 0;
    std::uint16_t tail_u16 = 0;
    Bytes payload;

    bool operator==(const KsmMessage&) const = default;
};

// Header: header_u64, kind. A kind read as anything but 1 or 2 becomes 255.
struct SessionPacket {
    std::uint64_t header_u64 = 0;
    std::uint8_t kind = 0;
    Bytes payload;

    bool operator==(const SessionPacket&) const = default;
};

Bytes pack_numbered_kdt(const NumberedKdtEnvelope& envelope);
Bytes pack_ksm_message(const KsmMessage& message);
Bytes pack_session_packet(const SessionPacket& packet);

// Bytes after the payload are ignored.
kiv_base::Result<NumberedKdtEnvelope, MsgError> unpack_numbered_kdt(ByteView bytes);
kiv_base::Result<KsmMessage, MsgError> unpack_ksm_message(ByteView bytes);
kiv_base::Result<SessionPacket, MsgError> unpack_session_packet(ByteView bytes);

}  // namespace kiv_msg_core
