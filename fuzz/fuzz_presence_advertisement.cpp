// Presence advertisement bodies of arbitrary bytes, as a received message of
// the advertise topic: a kept record is of the service's network, with the
// sender's address as the observed one and a node UUID that reads back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "kiv_base/socket_addr.h"
#include "kiv_node/seed_registry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const kiv_base::SocketAddr sender = *kiv_base::SocketAddr::parse("[2001:db8::7]:7001");
    const kiv_node::KivSkillMessage message{"presence.advertise",
                                            std::string(reinterpret_cast<const char*>(data), size), 1};
    auto r = kiv_node::seed_presence_record_from_message("kiv-testnet-001", sender, message);
    if (!r.ok()) {
        if (r.error().empty()) std::abort();
        return 0;
    }
    if (!r->has_value()) return 0;
    const kiv_node::SeedPresenceRecord& record = **r;
    if (record.network_id != "kiv-testnet-001" || !(record.observed_udp_addr == sender)) std::abort();
    auto uuid = kiv_node::NodeUuidV7::parse(record.node_uuid_v7.to_string());
    if (!uuid.ok() || !(*uuid == record.node_uuid_v7)) std::abort();
    if (record.advertised_udp_addr) {
        auto again = kiv_base::SocketAddr::parse(record.advertised_udp_addr->to_string());
        if (!again.ok() || !(*again == *record.advertised_udp_addr)) std::abort();
    }
    return 0;
}
