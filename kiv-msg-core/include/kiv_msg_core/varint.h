#pragma once
// Unsigned LEB128 varints of at most 10 bytes, as every record length is written.

#include <cstddef>
#include <cstdint>

#include "kiv_base/result.h"
#include "kiv_msg_core/bytes.h"
#include "kiv_msg_core/error.h"

namespace kiv_msg_core {

struct DecodedVarint {
    std::uint64_t value = 0;
    // Bytes the encoding took, 1 to 10.
    std::size_t used = 0;

    bool operator==(const DecodedVarint&) const = default;
};

// Reads one varint from the start of `bytes`; what follows it is not looked at.
// Over-long encodings are accepted (80 00 is 0 in two bytes). Of a tenth byte
// only bit 0 counts, as bit 63; its continuation bit is "varint overflow".
kiv_base::Result<DecodedVarint, MsgError> decode_varint(ByteView bytes);

}  // namespace kiv_msg_core
