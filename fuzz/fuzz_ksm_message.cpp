// Ksm messages: whatever unpacks packs back to a message that unpacks the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "kiv_msg_core/records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto r = kiv_msg_core::unpack_ksm_message({data, size});
    if (!r.ok()) return 0;
    if (r->kind < 1 || r->kind > 3 || r->payload.size() > size) std::abort();
    auto again = kiv_msg_core::unpack_ksm_message(kiv_msg_core::pack_ksm_message(*r));
    if (!again.ok() || !(*again == *r)) std::abort();
    return 0;
}
