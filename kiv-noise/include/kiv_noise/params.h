#pragma once
// The one protocol this layer speaks. Parsing exists so that a caller names the
// protocol in full and a typo fails instead of silently speaking something else.

#include <string_view>

#include "kiv_noise/error.h"

namespace kiv_noise {

inline constexpr std::string_view PROTOCOL_NAME = "Noise_XX_25519_ChaChaPoly_BLAKE2b";

struct NoiseParams {
    // Only PROTOCOL_NAME is accepted; anything else fails with
    // "unsupported protocol name".
    static Result<NoiseParams> parse(std::string_view name);

    std::string_view name() const { return PROTOCOL_NAME; }

private:
    NoiseParams() = default;
};

}  // namespace kiv_noise
