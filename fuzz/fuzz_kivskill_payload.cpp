// Kivskill network payloads of arbitrary bytes (the first two bytes are the
// action id): an accepted payload is exactly the packing of the message it
// gives, so nothing in it is ignored.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "kiv_node/skills.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const auto action = static_cast<std::uint16_t>(data[0] << 8 | data[1]);
    const std::span<const std::uint8_t> bytes(data + 2, size - 2);
    auto r = kiv_node::unpack_kivskill_network_payload(action, bytes);
    if (!r.ok()) {
        if (r.error().empty()) std::abort();
        return 0;
    }
    if (r->action_id != action) std::abort();
    auto packed = kiv_node::pack_kivskill_network_payload(*r);
    if (!packed.ok() || *packed != std::vector<std::uint8_t>(bytes.begin(), bytes.end())) std::abort();
    return 0;
}
