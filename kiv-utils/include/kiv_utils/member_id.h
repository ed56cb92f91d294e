#pragma once
// Member ids (plain 64-bit numbers) and member names (kivnames). Ids are laid
// out around the centre 2^63 - 1: below it "dec_" names, the first 100000 ids
// from it up "sys_" names, above those plain base36 names of seven or more
// digits. Failures carry what the caller gave, so the caller can name it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "kiv_base/result.h"

namespace kiv_utils::member_id {

__extension__ typedef __int128 MemberIdDelta;

// The centre: the largest signed 64-bit value.
inline constexpr std::uint64_t kCenter = 0x7FFFFFFFFFFFFFFFULL;
// Count of ids with "sys_" names, from the centre up.
inline constexpr std::uint64_t kSysCount = 100000;
// Offset of the plain form: maps the first plain id to 36^6 ("1000000").
inline constexpr std::uint64_t kPlainOffset = 0x7FFFFFFF7E42769FULL;

struct InvalidKivname {
    std::string name;
    bool operator==(const InvalidKivname&) const = default;
};

struct DeltaOutOfRange {
    MemberIdDelta delta = 0;
    bool operator==(const DeltaOutOfRange&) const = default;
};

using MemberIdError = std::variant<InvalidKivname, DeltaOutOfRange>;

enum class ReservedMemberNameClass {
    Tav,   // "tav" and "1"
    Tavz,  // "tavz"
};

// Lower case, most significant digit first, "0" for zero.
std::string encode_base36(std::uint64_t value);

// Digits of either case, leading zeros allowed; a failure carries `input`.
kiv_base::Result<std::uint64_t, MemberIdError> decode_base36(std::string_view digits, std::string_view input);

// Trims Unicode white space from both ends, drops every space and full stop,
// lowers ASCII letters.
std::string normalize_kivname(std::string_view name);

std::string member_id_to_kivname(std::uint64_t id);

// Accepts non-canonical spellings (case, leading zeros, spaces, full stops).
kiv_base::Result<std::uint64_t, MemberIdError> kivname_to_member_id(std::string_view name);

// The centre plus `delta`, when that is a 64-bit id.
kiv_base::Result<std::uint64_t, MemberIdError> member_id_from_delta(MemberIdDelta delta);

// An all-digit text without its leading zeros ("0" when none is left);
// any other text unchanged.
std::string canonical_reserved_alias(std::string_view text);

kiv_base::Result<std::optional<ReservedMemberNameClass>, MemberIdError> reserved_member_name_class(
    std::string_view name);

// "tav", "tavz" or "1".
kiv_base::Result<std::string, MemberIdError> canonical_reserved_member_kivname(std::string_view name);

}  // namespace kiv_utils::member_id
