// Session packets: whatever unpacks packs back to a packet that unpacks the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "kiv_msg_core/records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto r = kiv_msg_core::unpack_session_packet({data, size});
    if (!r.ok()) return 0;
    if ((r->kind != 1 && r->kind != 2 && r->kind != 255) || r->payload.size() > size) std::abort();
    auto again = kiv_msg_core::unpack_session_packet(kiv_msg_core::pack_session_packet(*r));
    if (!again.ok() || !(*again == *r)) std::abort();
    return 0;
}
