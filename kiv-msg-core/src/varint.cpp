/*
 * Wraps the base library's varint reader, keeping its value and byte count, and turns its two
 * error kinds into invalid-payload errors with fixed texts.
 */
#include "kiv_msg_core/varint.h"

#include "kiv_base/bytes.h"

namespace kiv_msg_core {

kiv_base::Result<DecodedVarint, MsgError> decode_varint(ByteView bytes) {
    auto r = kiv_base::read_varint(bytes);
    if (r.ok()) return DecodedVarint{r->value, r->len};
    switch (r.error()) {
        case kiv_base::VarintError::Truncated: return kiv_base::err(MsgError::invalid_payload("truncated varint"));
        case kiv_base::VarintError::TooLong: return kiv_base::err(MsgError::invalid_payload("varint overflow"));
    }
    // Reached only for an error value that neither case names.
    KIV_ASSERT(false);
    return kiv_base::err(MsgError::invalid_payload("truncated varint"));
}

}  // namespace kiv_msg_core
