#pragma once
// The kivskill frame: three LEB128 varints (kivskill id, action, payload
// length) and the payload. Its reader's failures are wire-format errors.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "kiv_base/bytes.h"
#include "kiv_p2p/error.h"

namespace kiv_p2p {

using Varint = kiv_base::Varint;

// "incomplete varint" or "varint too long"; over-long encodings are accepted,
// and of a tenth byte only bit 0 counts.
Result<Varint> read_varint(std::span<const std::uint8_t> bytes);

struct UnpackedFrame;

struct KivSkillFrame {
    std::uint64_t kivskill_id = 0;
    std::uint64_t action = 0;
    std::vector<std::uint8_t> payload;

    std::vector<std::uint8_t> pack() const;
    // The frame and the count of bytes it took; bytes after it are left alone.
    static Result<UnpackedFrame> unpack(std::span<const std::uint8_t> bytes);

    bool operator==(const KivSkillFrame&) const = default;
};

struct UnpackedFrame {
    KivSkillFrame frame;
    std::size_t consumed;
};

}  // namespace kiv_p2p
