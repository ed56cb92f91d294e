// Kivskill frames of arbitrary bytes: an accepted frame never claims more
// bytes than it was given, and packs to bytes that unpack to the same frame
// taking all of them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "kiv_p2p/kivskill_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto r = kiv_p2p::KivSkillFrame::unpack({data, size});
    if (!r.ok()) {
        if (r.error().kind() != kiv_p2p::P2PError::Kind::Wire) std::abort();
        return 0;
    }
    if (r->consumed > size || r->frame.payload.size() > r->consumed) std::abort();
    const auto packed = r->frame.pack();
    auto again = kiv_p2p::KivSkillFrame::unpack(packed);
    if (!again.ok() || !(again->frame == r->frame) || again->consumed != packed.size()) std::abort();
    return 0;
}
