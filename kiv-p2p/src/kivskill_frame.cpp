#include "kiv_p2p/kivskill_frame.h"

namespace kiv_p2p {

namespace {

using kiv_base::err;

void write_varint(std::vector<std::uint8_t>& out, std::uint64_t v) {
    while (v >= 0x80) {
        out.push_back(static_cast<std::uint8_t>(v | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(v));
}

std::size_t varint_len(std::uint64_t v) {
    std::size_t n = 1;
    while (v >= 0x80) {
        v >>= 7;
        ++n;
    }
    return n;
}

}  // namespace

Result<Varint> read_varint(std::span<const std::uint8_t> bytes) {
    std::uint64_t value = 0;
    for (std::size_t pos = 0; pos < 9; ++pos) {
        if (pos >= bytes.size()) return err(P2PError::wire("incomplete varint"));
        std::uint8_t b = bytes[pos];
        value |= std::uint64_t{b & 0x7fu} << (7 * pos);
        if ((b & 0x80) == 0) return Varint{value, pos + 1};
    }
    if (bytes.size() < 10) return err(P2PError::wire("incomplete varint"));
    std::uint8_t last = bytes[9];
    if (last & 0x80) return err(P2PError::wire("varint too long"));
    // Only bit 63 is left to fill; bits 1 to 6 of the tenth byte are dropped.
    value |= std::uint64_t{last & 1u} << 63;
    return Varint{value, 10};
}

std::vector<std::uint8_t> KivSkillFrame::pack() const {
    std::vector<std::uint8_t> out;
    out.reserve(varint_len(kivskill_id) + varint_len(action) + varint_len(payload.size()) + payload.size());
    write_varint(out, kivskill_id);
    write_varint(out, action);
    write_varint(out, payload.size());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Result<UnpackedFrame> KivSkillFrame::unpack(std::span<const std::uint8_t> bytes) {
    auto id = read_varint(bytes);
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
    auto payload = bytes.subspan(h, static_cast<std::size_t>(len->value));
    return UnpackedFrame{KivSkillFrame{id->value, action->value, {payload.begin(), payload.end()}},
                         h + payload.size()};
}

}  // namespace kiv_p2p
