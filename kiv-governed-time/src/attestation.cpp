/*
 * Parses and renders the time authority's key=value response and builds the pending placeholder.
 * Parsing looks up each key with the shared key=value reader. It checks the three numbers and the
 * window first, then fetches all three text keys, and only then checks the source and the
 * signature. The first check that fails in that order names the error. Rendering writes the same
 * six keys back in a fixed order, with the texts quoted.
 */
#include "kiv_governed_time/attestation.h"

#include "kiv_base/integer.h"
#include "kiv_base/key_value.h"
#include "kiv_base/text.h"

namespace kiv_governed_time {

using kiv_base::err;
using kiv_base::Result;

namespace {

Result<std::string_view, std::string> lookup(std::string_view text, std::string_view key) {
    auto value = kiv_base::find_key_value(text, key);
    // Only absence is reported here; a present but empty value comes back as an empty view for the
    // caller to judge.
    if (!value) return err("kivinfo time response missing " + std::string(key));
    return *value;
}

Result<std::uint64_t, std::string> lookup_u64(std::string_view text, std::string_view key) {
    auto value = lookup(text, key);
    if (!value) return err(std::move(value).error());
    // parse_u64 decides what counts as a number. Per the tests, a leading '+' and leading zeros
    // pass. A '+' alone, a doubled '+', '-', blanks, dots, hex, non-ASCII digits and 2^64 fail.
    auto n = kiv_base::parse_u64(*value);
    if (!n) return err("kivinfo time response has invalid " + std::string(key));
    return *n;
}

}  // namespace

GovernedTimeAttestation GovernedTimeAttestation::kiv_info_pending(std::uint64_t now_unix_ms,
                                                                  std::uint64_t valid_until_unix_ms) {
    return GovernedTimeAttestation{
        .source = "kivinfo/time-pending",
        .nonce = "pending-kiv-info-nonce",
        .signature = "pending-kiv-info-signature",
        .unix_ms = now_unix_ms,
        .issued_at_unix_ms = now_unix_ms,
        .valid_until_unix_ms = valid_until_unix_ms,
    };
}

bool GovernedTimeAttestation::has_signature_value() const { return !kiv_base::is_blank(signature); }

Result<GovernedTimeAttestation, std::string> parse_kiv_info_time_response(std::string_view text) {
    auto unix_ms = lookup_u64(text, "unix_ms");
    if (!unix_ms) return err(std::move(unix_ms).error());
    auto issued_at = lookup_u64(text, "issued_at_unix_ms");
    if (!issued_at) return err(std::move(issued_at).error());
    auto valid_until = lookup_u64(text, "valid_until_unix_ms");
    if (!valid_until) return err(std::move(valid_until).error());
    // This runs before source, nonce and signature are looked up, so a reversed window is reported
    // even when a text key is missing; equal bounds pass.
    if (*valid_until < *issued_at) return err(std::string("kivinfo time response valid_until is before issued_at"));

    auto source = lookup(text, "source");
    if (!source) return err(std::move(source).error());
    auto nonce = lookup(text, "nonce");
    if (!nonce) return err(std::move(nonce).error());
    auto signature = lookup(text, "signature");
    if (!signature) return err(std::move(signature).error());

    // The source is compared exactly after the reader's trimming, so a change of letter case, or a
    // blank kept inside quotes, fails.
    if (*source != "kivinfo/time") return err("unsupported time source: " + std::string(*source));
    // This is the same blankness test that has_signature_value uses, so every parsed attestation
    // answers true there.
    if (kiv_base::is_blank(*signature)) return err(std::string("kivinfo time response signature is empty"));

    return GovernedTimeAttestation{
        .source = std::string(*source),
        .nonce = std::string(*nonce),
        .signature = std::string(*signature),
        .unix_ms = *unix_ms,
        .issued_at_unix_ms = *issued_at,
        .valid_until_unix_ms = *valid_until,
    };
}

std::string render_kiv_info_time_response(const GovernedTimeAttestation& a) {
    std::string out;
    out += "unix_ms=" + std::to_string(a.unix_ms) + "\n";
    // Texts are wrapped in quotes, which the reader strips. A nonce such as a=b reads back
    // unchanged, because the reader splits only at the first '='.
    out += "source=\"" + a.source + "\"\n";
    out += "issued_at_unix_ms=" + std::to_string(a.issued_at_unix_ms) + "\n";
    out += "valid_until_unix_ms=" + std::to_string(a.valid_until_unix_ms) + "\n";
    out += "nonce=\"" + a.nonce + "\"\n";
    out += "signature=\"" + a.signature + "\"\n";
    return out;
}

std::uint64_t abs_diff(std::uint64_t left, std::uint64_t right) {
    // Subtracting the smaller from the larger keeps the unsigned result from wrapping: 5 and 6
    // give 1, not 2^64 - 1.
    return left >= right ? left - right : right - left;
}

bool within_tolerance(std::uint64_t left, std::uint64_t right, std::uint64_t tolerance) {
    return abs_diff(left, right) <= tolerance;
}

}  // namespace kiv_governed_time
