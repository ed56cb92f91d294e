// Datagram headers of arbitrary bytes: an accepted header encodes back to the
// same 18 bytes, and the payload is exactly the rest of the datagram.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kiv_p2p/wire.h"

using kiv_p2p::WireHeader;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto r = WireHeader::decode({data, size});
    if (!r.ok()) {
        if (size >= WireHeader::SIZE && data[0] <= 1) std::abort();
        return 0;
    }
    if (size < WireHeader::SIZE) std::abort();
    if (r->payload.data() != data + WireHeader::SIZE || r->payload.size() != size - WireHeader::SIZE) std::abort();
    std::array<std::uint8_t, WireHeader::SIZE> out{};
    if (!WireHeader::encode(r->header, out).ok()) std::abort();
    if (std::memcmp(out.data(), data, WireHeader::SIZE) != 0) std::abort();
    std::array<std::uint8_t, WireHeader::SIZE - 1> small{};
    if (WireHeader::encode(r->header, small).ok()) std::abort();
    return 0;
}
