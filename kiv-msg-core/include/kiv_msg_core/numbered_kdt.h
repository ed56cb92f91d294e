#pragma once
// Records that travel inside a numbered kdt under a fixed id, and the two
// helpers over them. Resolved at compile time: nothing holds a record through
// this interface at run time.

#include <concepts>
#include <cstdint>
#include <string>

#include "kiv_base/result.h"
#include "kiv_base/secret.h"
#include "kiv_msg_core/bytes.h"
#include "kiv_msg_core/error.h"
#include "kiv_msg_core/records.h"

namespace kiv_msg_core {

template <typename T>
concept NumberedKdt = requires(const T& record, ByteView bytes) {
    { T::kKdtId } -> std::convertible_to<std::uint32_t>;
    { record.pack_kdt_payload() } -> std::same_as<Bytes>;
    { T::unpack_kdt_payload(bytes) } -> std::same_as<kiv_base::Result<T, MsgError>>;
};

// A record may hold a secret (the static key pair does): the payload copies
// made on the way are wiped; the caller wipes what it gets, when it must.
template <NumberedKdt T>
Bytes pack_typed_numbered_kdt(const T& record) {
    NumberedKdtEnvelope envelope{T::kKdtId, record.pack_kdt_payload()};
    Bytes packed = pack_numbered_kdt(envelope);
    kiv_base::wipe(envelope.payload);
    return packed;
}

// Fails with the envelope's own error, then
// "unexpected kdt id: expected {expected}, got {id}", then the record's error.
template <NumberedKdt T>
kiv_base::Result<T, MsgError> unpack_typed_numbered_kdt(ByteView bytes) {
    auto envelope = unpack_numbered_kdt(bytes);
    if (!envelope.ok()) return kiv_base::err(std::move(envelope).error());
    const std::uint32_t expected = T::kKdtId;
    kiv_base::Result<T, MsgError> record =
        envelope->id == expected
            ? T::unpack_kdt_payload(envelope->payload)
            : kiv_base::err(MsgError::invalid_payload("unexpected kdt id: expected " + std::to_string(expected) +
                                                      ", got " + std::to_string(envelope->id)));
    kiv_base::wipe(envelope->payload);
    return record;
}

}  // namespace kiv_msg_core
