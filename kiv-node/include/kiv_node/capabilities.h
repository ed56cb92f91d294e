#pragma once
// The closed set of secrets a development key grant can cover, their text
// forms, and comma-separated lists of them. Lists keep order and duplicates.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kiv_base/result.h"

namespace kiv_node {

enum class SecretCapability : std::uint8_t {
    HetznerApi = 0,
    BunnyArtifactWrite = 1,
    NamecheapDns = 2,
    KivInfoPublish = 3,
    RuntimeSigning = 4,
    SeedEnrollmentSigning = 5,
};

// "hetzner-api", "bunny-artifact-write", "namecheap-dns", "kiv-info-publish",
// "runtime-signing", "seed-enrollment-signing".
std::string_view as_str(SecretCapability capability);

// Exact match on the whole text: no trimming, no case folding. Fails with
// "unknown secret capability: {text}", the text quoted as given.
kiv_base::Result<SecretCapability, std::string> parse_secret_capability(std::string_view text);

// A blank text is the empty list. Otherwise every comma-separated piece, empty
// ones included, is trimmed of Unicode white space and must parse; the first
// that does not ends the parse with its error.
kiv_base::Result<std::vector<SecretCapability>, std::string> parse_secret_capabilities(std::string_view text);

// Text forms joined by "," with no blanks; the empty list gives "".
std::string render_secret_capabilities(const std::vector<SecretCapability>& capabilities);

}  // namespace kiv_node
