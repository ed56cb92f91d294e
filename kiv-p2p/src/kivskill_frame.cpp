/*
 * Maps the base library's varint failures to wire-format errors, and packs or unpacks a kivskill
 * frame by reading three varints in order, each starting where the last ended, then the payload.
 */
#include "kiv_p2p/kivskill_frame.h"

#include "kiv_base/bytes.h"

namespace kiv_p2p {

using kiv_base::err;

Result<Varint> read_varint(std::span<const std::uint8_t> bytes) {
    auto r = kiv_base::read_varint(bytes);
    if (r.ok()) return *r;
    switch (r.error()) {
        case kiv_base::VarintError::Truncated: return err(P2PError::wire("incomplete varint"));
        case kiv_base::VarintError::TooLong: return err(P2PError::wire("varint too long"));
    }
    KIV_ASSERT(false);
    return err(P2PError::wire("incomplete varint"));
}

std::vector<std::uint8_t> KivSkillFrame::pack() const {
    std::vector<std::uint8_t> out;
    using kiv_base::varint_len;
    // Reserves the full packed size so the appends need no reallocation.
    out.reserve(varint_len(kivskill_id) + varint_len(action) + varint_len(payload.size()) + payload.size());
    kiv_base::append_varint(out, kivskill_id);
    kiv_base::append_varint(out, action);
    kiv_base::append_varint(out, payload.size());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Result<UnpackedFrame> KivSkillFrame::unpack(std::span<const std::uint8_t> bytes) {
    auto id = read_varint(bytes);
    // The varint's own text is replaced by one naming the field.
    if (!id) return err(P2PError::wire("invalid kivskill_id varint"));
    std::size_t h = id->len;
    auto action = read_varint(bytes.subspan(h));
    if (!action) return err(P2PError::wire("invalid action varint"));
    h += action->len;
    auto len = read_varint(bytes.subspan(h));
    if (!len) return err(P2PError::wire("invalid payload length varint"));
    h += len->len;
    // Compared against what remains, so no length can overflow the sum.
    if (len->value > bytes.size() - h) return err(P2PError::wire("payload length exceeds buffer"));
    // The cast cannot lose bits: the check above bounds the length by the remaining buffer size.
    auto payload = bytes.subspan(h, static_cast<std::size_t>(len->value));
    // consumed counts the varints and payload: id 1, action 2 and length 3 take one byte each, so
    // a 3-byte payload gives consumed 6.
    return UnpackedFrame{KivSkillFrame{id->value, action->value, {payload.begin(), payload.end()}},
                         h + payload.size()};
}

}  // namespace kiv_p2p
