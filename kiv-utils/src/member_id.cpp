/*
 * Converts between 64-bit member ids and their kivnames, and classifies reserved names. A name is
 * normalised first and then split by prefix: "sys_" and "dec_" carry base36 offsets up and down
 * from kCenter, and any other name is a plain base36 value shifted by kPlainOffset. All digit
 * parsing goes through decode_base36, and every failure carries the caller's text rather than its
 * normalised form. The reserved-name functions share normalize_kivname and
 * canonical_reserved_alias.
 */
#include "kiv_utils/member_id.h"

#include <algorithm>
#include <limits>

#include "kiv_base/text.h"

namespace kiv_utils::member_id {

namespace {

constexpr std::uint64_t kMaxId = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kPlainMin = 2176782336ULL;  // 36^6, the smallest seven-digit value
constexpr std::string_view kSysPrefix = "sys_";
constexpr std::string_view kDecPrefix = "dec_";

// Ties the plain offset to the sys range, since id C + kSysCount must map to 36^6. Changing
// kSysCount or kPlainMin without kPlainOffset fails the build instead of leaving a gap or overlap
// between the forms.
static_assert(kPlainOffset == kCenter + 1 + (kSysCount - 1) - kPlainMin);

kiv_base::Err<MemberIdError> invalid(std::string_view input) {
    return kiv_base::err(MemberIdError{InvalidKivname{std::string(input)}});
}

int base36_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return -1;
}

bool is_ascii_digits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool has_id_prefix(std::string_view normalized) {
    return normalized.starts_with(kSysPrefix) || normalized.starts_with(kDecPrefix);
}

}  // namespace

// Digits are produced least significant first and then reversed; the do-while makes zero give "0"
// rather than an empty string.
std::string encode_base36(std::uint64_t value) {
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string out;
    do {
        out.push_back(kDigits[value % 36]);
        value /= 36;
    } while (value != 0);
    std::reverse(out.begin(), out.end());
    return out;
}

kiv_base::Result<std::uint64_t, MemberIdError> decode_base36(std::string_view digits, std::string_view input) {
    if (digits.empty()) return invalid(input);
    std::uint64_t value = 0;
    for (char c : digits) {
        const int digit = base36_digit(c);
        if (digit < 0) return invalid(input);
        // Checking before multiplying keeps value * 36 and the following add within 64 bits.
        // "3w5e11264sgsf" decodes to the largest value, while raising its last digit by one fails
        // the add check.
        if (value > kMaxId / 36) return invalid(input);
        value *= 36;
        if (value > kMaxId - static_cast<std::uint64_t>(digit)) return invalid(input);
        value += static_cast<std::uint64_t>(digit);
    }
    return value;
}

std::string normalize_kivname(std::string_view name) {
    const std::string_view trimmed = kiv_base::trim(name);
    std::string out;
    out.reserve(trimmed.size());
    for (char c : trimmed) {
        // Blanks and full stops are dropped only after trimming, so white space they enclose, as
        // in ". \t .", survives as "\t".
        if (c == ' ' || c == '.') continue;
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        out.push_back(c);
    }
    return out;
}

std::string member_id_to_kivname(std::uint64_t id) {
    // Below the centre the name counts down: id C - 1 is "dec_1", and id 0 is "dec_" plus the
    // base36 of C.
    if (id < kCenter) return std::string(kDecPrefix) + encode_base36(kCenter - id);
    if (id - kCenter < kSysCount) return std::string(kSysPrefix) + encode_base36(id - kCenter);
    // Every remaining id is at least C + kSysCount, so the value is at least 36^6 and has seven or
    // more digits.
    return encode_base36(id - kPlainOffset);
}

kiv_base::Result<std::uint64_t, MemberIdError> kivname_to_member_id(std::string_view name) {
    const std::string normalized = normalize_kivname(name);
    if (normalized.empty()) return invalid(name);
    const std::string_view n = normalized;

    if (n.starts_with(kSysPrefix)) {
        auto value = decode_base36(n.substr(kSysPrefix.size()), name);
        if (!value.ok()) return value;
        if (*value >= kSysCount) return invalid(name);
        return kCenter + *value;
    }
    if (n.starts_with(kDecPrefix)) {
        auto value = decode_base36(n.substr(kDecPrefix.size()), name);
        if (!value.ok()) return value;
        // dec_ names count down from the centre: 1 is C - 1, C itself is id 0.
        if (*value == 0 || *value > kCenter) return invalid(name);
        return kCenter - *value;
    }
    auto value = decode_base36(n, name);
    if (!value.ok()) return value;
    // Smaller values would land on ids that already have sys_ or dec_ names, and larger ones would
    // overflow the add. This is also why short names such as "tav" or "zzzzzz" are never ids.
    if (*value < kPlainMin || *value > kMaxId - kPlainOffset) return invalid(name);
    return *value + kPlainOffset;
}

kiv_base::Result<std::uint64_t, MemberIdError> member_id_from_delta(MemberIdDelta delta) {
    // Bounds on the delta itself: adding first could overflow 128 bits.
    const MemberIdDelta lowest = -static_cast<MemberIdDelta>(kCenter);
    const MemberIdDelta highest = static_cast<MemberIdDelta>(kMaxId - kCenter);
    if (delta < lowest || delta > highest) return kiv_base::err(MemberIdError{DeltaOutOfRange{delta}});
    // After the bounds check the sum lies in 0 to 2^64 - 1, so the cast is exact: -C gives id 0
    // and 2^63 gives the largest id.
    return static_cast<std::uint64_t>(static_cast<MemberIdDelta>(kCenter) + delta);
}

std::string canonical_reserved_alias(std::string_view text) {
    if (!is_ascii_digits(text)) return std::string(text);
    // Empty text counts as all digits and yields "0"; "0070" becomes "70".
    const std::size_t first = text.find_first_not_of('0');
    if (first == std::string_view::npos) return "0";
    return std::string(text.substr(first));
}

kiv_base::Result<std::optional<ReservedMemberNameClass>, MemberIdError> reserved_member_name_class(
    std::string_view name) {
    const std::string normalized = normalize_kivname(name);
    if (normalized.empty()) return invalid(name);
    // The prefix check comes first, so "dec_tav" is not reserved and never reaches the alias
    // check.
    if (has_id_prefix(normalized)) return std::optional<ReservedMemberNameClass>{};
    const std::string alias = canonical_reserved_alias(normalized);
    if (alias == "tavz") return std::optional{ReservedMemberNameClass::Tavz};
    if (alias == "tav" || alias == "1") return std::optional{ReservedMemberNameClass::Tav};
    return std::optional<ReservedMemberNameClass>{};
}

kiv_base::Result<std::string, MemberIdError> canonical_reserved_member_kivname(std::string_view name) {
    const std::string normalized = normalize_kivname(name);
    if (normalized.empty()) return invalid(name);
    std::string alias = canonical_reserved_alias(normalized);
    // Normalising is not idempotent: ". \t ." leaves a bare tab and ".\n1"
    // leaves "\n1". The alias is classified afresh (its own failure names the
    // alias), and what is returned is the form that classification matched,
    // so the result is always one of the three canonical names.
    auto reserved = reserved_member_name_class(alias);
    // A failure here carries the alias, not the caller's name.
    if (!reserved.ok()) return kiv_base::err(std::move(reserved).error());
    if (!reserved->has_value()) return invalid(name);
    return canonical_reserved_alias(normalize_kivname(alias));
}

}  // namespace kiv_utils::member_id
