#pragma once

#include <cstdint>

#include "kiv_msg_core/bytes.h"

namespace kiv_msg_core {

// Appends the shortest encoding of `value`: the packers' only writer of lengths.
void append_varint(Bytes& out, std::uint64_t value);

}  // namespace kiv_msg_core
