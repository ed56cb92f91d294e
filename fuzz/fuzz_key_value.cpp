// The key=value reader and the line walker on arbitrary bytes (the first byte
// picks the key, the rest is the text): lines are the text's pieces between
// line feeds, the two readers agree, and a value read is read back the same
// from the line a key=value file would hold for it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "kiv_base/key_value.h"
#include "kiv_node/records.h"

namespace {

// Keys of the node's key=value texts, among them some that begin alike.
constexpr std::array<std::string_view, 8> kKeys = {
    "network_id", "network_manifest_hash", "version", "min_state_version",
    "node_uuid_v7", "advertised_udp_addr", "observed_at_unix_ms", "rollback_ref",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::string_view key = kKeys[data[0] % kKeys.size()];
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    // The lines, joined again by line feeds (each carriage return the walker
    // dropped put back), give the text without at most one final line feed.
    std::string joined;
    std::size_t count = 0;
    kiv_base::Lines lines(text);
    while (auto line = lines.next()) {
        if (line->find('\n') != std::string_view::npos) std::abort();
        if (count++ > 0) joined += '\n';
        joined += *line;
        const std::size_t end = joined.size();
        if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') joined += '\r';
    }
    if (joined != text && joined + '\n' != text) std::abort();

    const auto value = kiv_base::find_key_value(text, key);
    auto parsed = kiv_node::parse_key_value_string(text, key);
    if (value.has_value() != parsed.ok()) std::abort();
    if (!value) {
        if (parsed.error() != "kivskill packed state missing " + std::string(key)) std::abort();
        return 0;
    }
    if (*parsed != *value || value->find('\n') != std::string_view::npos) std::abort();
    if (kiv_base::strip_double_quotes(*value) != *value) std::abort();

    const std::string line = std::string(key) + "=\"" + std::string(*value) + "\"\n";
    const auto again = kiv_base::find_key_value(line, key);
    if (!again || *again != *value) std::abort();
    return 0;
}
