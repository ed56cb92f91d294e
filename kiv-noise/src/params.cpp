/*
 * Accepts exactly one protocol name, byte for byte; every other spelling fails.
 */
#include "kiv_noise/params.h"

namespace kiv_noise {

Result<NoiseParams> NoiseParams::parse(std::string_view name) {
    if (name != PROTOCOL_NAME) return kiv_base::err(Error::unsupported_protocol());
    return NoiseParams();
}

}  // namespace kiv_noise
