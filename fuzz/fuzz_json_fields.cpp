// The record-line readers on arbitrary bytes (the first byte picks the key
// from those the records use, the rest is the record): the three readers agree
// on whether the key's line is there, a value never spans a line, and a value
// read is read back the same from the line a record file would hold for it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "kiv_node/records.h"

namespace {

// Keys of the node's records, among them some that begin alike.
constexpr std::array<std::string_view, 10> kKeys = {
    "network_id",       "node_uuid_v7",        "seed_node_uuid_v7", "node_uuid_timestamp_ms", "advertised_udp_addr",
    "first_seen_unix_ms", "last_seen_unix_ms", "source",            "kiv_info_nonce",         "allowed_capabilities",
};

std::string record_line(std::string_view key, std::string_view written_value) {
    return "{\n  \"" + std::string(key) + "\": " + std::string(written_value) + ",\n}\n";
}

std::string quoted(std::string_view value) { return "\"" + std::string(value) + "\""; }

bool is_missing(const std::string& error) { return error.starts_with("record missing "); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::string_view key = kKeys[data[0] % kKeys.size()];
    const std::string_view record(reinterpret_cast<const char*>(data + 1), size - 1);

    auto text = kiv_node::json_string_field(record, key);
    auto nullable = kiv_node::json_nullable_string_field(record, key);
    auto number = kiv_node::json_u64_field(record, key);

    const bool missing = !text.ok() && is_missing(text.error());
    if (missing != (!nullable.ok() && is_missing(nullable.error()))) std::abort();
    if (missing != (!number.ok() && is_missing(number.error()))) std::abort();

    if (text.ok()) {
        if (text->find('\n') != std::string::npos) std::abort();
        auto again = kiv_node::json_string_field(record_line(key, quoted(*text)), key);
        if (!again.ok() || *again != *text) std::abort();
    } else if (text.error().empty()) {
        std::abort();
    }

    if (nullable.ok()) {
        if (*nullable && (!text.ok() || **nullable != *text)) std::abort();
        const std::string written = *nullable ? quoted(**nullable) : std::string("null");
        auto again = kiv_node::json_nullable_string_field(record_line(key, written), key);
        if (!again.ok() || *again != *nullable) std::abort();
    }

    if (number.ok()) {
        auto again = kiv_node::json_u64_field(record_line(key, std::to_string(*number)), key);
        if (!again.ok() || *again != *number) std::abort();
    }
    return 0;
}
