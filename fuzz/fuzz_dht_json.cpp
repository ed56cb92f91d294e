// The DHT's JSON readers on arbitrary bytes (the first byte picks the record:
// a node id, a node's contact, a node presence record; the rest is the text):
// every refusal is a JsonError with a text, never an escaping exception, and
// an accepted record's addresses read back from their text form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "kiv_base/socket_addr.h"
#include "kiv_dht/json.h"
#include "kiv_dht/node.h"
#include "kiv_dht/presence.h"

namespace {

template <typename T>
std::optional<T> read(std::string_view text) {
    auto r = kiv_dht::from_json<T>(text);
    if (!r.ok()) {
        if (r.error().text.empty()) std::abort();
        return std::nullopt;
    }
    return std::move(*r);
}

void addr_reads_back(const std::optional<kiv_base::SocketAddr>& addr) {
    if (!addr) return;
    auto again = kiv_base::SocketAddr::parse(addr->to_string());
    if (!again.ok() || !(*again == *addr)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 3) {
        case 0: (void)read<kiv_dht::NodeId>(text); break;
        case 1:
            if (auto info = read<kiv_dht::NodeInfo>(text)) addr_reads_back(info->addr);
            break;
        default:
            if (auto record = read<kiv_dht::DhtNodePresenceRecord>(text)) {
                for (const auto& e : record->endpoints) {
                    addr_reads_back(e.advertised_addr);
                    addr_reads_back(e.observed_addr);
                }
            }
            break;
    }
    return 0;
}
