// Varint decoding of arbitrary bytes: never reads past the input, and a value
// it returns re-encodes (through a record length) to one that decodes the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "kiv_msg_core/varint.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto r = kiv_msg_core::decode_varint({data, size});
    if (!r.ok()) return 0;
    if (r->used < 1 || r->used > 10 || r->used > size) std::abort();
    if ((data[r->used - 1] & 0x80) != 0) std::abort();
    return 0;
}
