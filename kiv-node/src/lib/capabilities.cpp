/*
 * Converts secret capabilities to and from their fixed text forms through one six-entry table,
 * searched in order in both directions. A list parses from comma-separated text, each piece
 * trimmed, failing on the first unknown name; rendering joins the forms with bare commas, so "
 * hetzner-api , namecheap-dns " parses and renders back as "hetzner-api,namecheap-dns".
 */
#include "kiv_node/capabilities.h"

#include <array>
#include <utility>

#include "kiv_base/text.h"

namespace kiv_node {

using kiv_base::err;
using kiv_base::Result;

namespace {

constexpr std::array<std::pair<SecretCapability, std::string_view>, 6> kTextForms = {{
    {SecretCapability::HetznerApi, "hetzner-api"},
    {SecretCapability::BunnyArtifactWrite, "bunny-artifact-write"},
    {SecretCapability::NamecheapDns, "namecheap-dns"},
    {SecretCapability::KivInfoPublish, "kiv-info-publish"},
    {SecretCapability::RuntimeSigning, "runtime-signing"},
    {SecretCapability::SeedEnrollmentSigning, "seed-enrollment-signing"},
}};

}  // namespace

std::string_view as_str(SecretCapability capability) {
    for (const auto& [cap, text] : kTextForms) {
        if (cap == capability) return text;
    }
    // Only the six enumerators are ever made: values come from the parse.
    KIV_ASSERT(false);
    return {};
}

Result<SecretCapability, std::string> parse_secret_capability(std::string_view text) {
    for (const auto& [cap, form] : kTextForms) {
        if (form == text) return cap;
    }
    return err("unknown secret capability: " + std::string(text));
}

// Blank text gives an empty list, but an empty piece does not: "hetzner-api," or "a,,b" fails with
// "unknown secret capability: " and nothing after it. Duplicates are kept, in order.
Result<std::vector<SecretCapability>, std::string> parse_secret_capabilities(std::string_view text) {
    std::vector<SecretCapability> out;
    text = kiv_base::trim(text);
    if (text.empty()) return out;
    while (true) {
        std::size_t comma = text.find(',');
        auto cap = parse_secret_capability(kiv_base::trim(text.substr(0, comma)));
        if (!cap) return err(std::move(cap).error());
        out.push_back(*cap);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return out;
}

// An empty list renders as empty text, which parse_secret_capabilities reads back as an empty
// list.
std::string render_secret_capabilities(const std::vector<SecretCapability>& capabilities) {
    std::string out;
    for (std::size_t i = 0; i < capabilities.size(); ++i) {
        if (i > 0) out += ',';
        out += as_str(capabilities[i]);
    }
    return out;
}

}  // namespace kiv_node
