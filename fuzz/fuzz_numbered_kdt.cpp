// Numbered kdt records and the typed key-pair unpack: whatever unpacks packs
// back to a record that unpacks to the same envelope.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "kiv_msg_core/noise_keypair.h"
#include "kiv_msg_core/records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const kiv_msg_core::ByteView in{data, size};
    auto keypair = kiv_msg_core::unpack_typed_numbered_kdt<kiv_msg_core::NoiseStaticKeypairRecord>(in);
    auto r = kiv_msg_core::unpack_numbered_kdt(in);
    if (keypair.ok() && !r.ok()) std::abort();
    if (!r.ok()) return 0;
    if (r->payload.size() > size) std::abort();
    auto again = kiv_msg_core::unpack_numbered_kdt(kiv_msg_core::pack_numbered_kdt(*r));
    if (!again.ok() || !(*again == *r)) std::abort();
    return 0;
}
