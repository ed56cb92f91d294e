#pragma once
// The network's attested time: what the time authority (kivinfo) states as the
// current time, the window in which that statement holds, and its nonce and
// signature texts. Signatures are carried, never verified.

#include <cstdint>
#include <string>
#include <string_view>

#include "kiv_base/result.h"

namespace kiv_governed_time {

struct GovernedTimeAttestation {
    std::string source;
    std::string nonce;
    std::string signature;
    std::uint64_t unix_ms = 0;
    std::uint64_t issued_at_unix_ms = 0;
    std::uint64_t valid_until_unix_ms = 0;

    // What a node records before it has heard from the authority; its source
    // "kivinfo/time-pending" keeps it from ever passing as a real response.
    static GovernedTimeAttestation kiv_info_pending(std::uint64_t now_unix_ms,
                                                    std::uint64_t valid_until_unix_ms);

    // True when the signature holds something besides Unicode white space.
    bool has_signature_value() const;

    bool operator==(const GovernedTimeAttestation&) const = default;
};

// Reads the authority's key=value time response. A parsed attestation always has
// the source "kivinfo/time", a signature that is not blank and valid_until at or
// after issued_at; unix_ms may lie outside that window.
kiv_base::Result<GovernedTimeAttestation, std::string> parse_kiv_info_time_response(std::string_view text);

// Six key=value lines, each ended by a line feed. Texts go in unescaped, so only
// texts without line feeds and without outer quotes or blanks read back the same.
std::string render_kiv_info_time_response(const GovernedTimeAttestation& attestation);

std::uint64_t abs_diff(std::uint64_t left, std::uint64_t right);

// Inclusive: a difference equal to the tolerance passes.
bool within_tolerance(std::uint64_t left, std::uint64_t right, std::uint64_t tolerance);

}  // namespace kiv_governed_time
