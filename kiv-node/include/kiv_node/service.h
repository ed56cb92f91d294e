#pragma once
// The running node (a service bound to its UDP endpoint, serving kivskill
// messages one at a time) and the sending side (one frame to one peer).

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kiv_base/result.h"
#include "kiv_base/socket_addr.h"
#include "kiv_node/network.h"
#include "kiv_node/skills.h"
#include "kiv_p2p/error.h"
#include "kiv_p2p/p2pmanager.h"

namespace kiv_node {

// "kiv-p2p failed: {error}".
std::string format_p2p_error(const kiv_p2p::P2PError& error);

class NodeService {
public:
    std::string startup_summary() const;
    // One receive step: nothing when no kivskill frame was dispatched.
    kiv_base::Result<std::optional<KivSkillDispatchResult>, std::string> serve_one_kivskill_message(
        std::chrono::microseconds timeout);
    // Serves until a step fails; returns that failure's text.
    std::string serve_forever();

    std::string network_id;
    std::filesystem::path persist;
    std::filesystem::path service_marker;
    std::vector<KivSkill> kivskills;
    kiv_base::SocketAddr udp_bind;
    kiv_base::SocketAddr p2p_udp_bind;
    bool seed_skill_enabled = false;
    kiv_p2p::P2PManager p2p;
    // last-kivskill-dispatch.txt in the layout's runtime directory, fixed at
    // bind so that serving a frame does no path work.
    std::filesystem::path observation_file;
};

kiv_base::Result<NodeService, std::string> bind_node_service(const std::filesystem::path& home,
                                                             const KivNetworkManifest& manifest,
                                                             const kiv_base::SocketAddr& bind);

struct KivSkillSendReceipt {
    kiv_base::SocketAddr remote;
    std::uint64_t payload_bytes;
    kiv_p2p::ChannelType channel;
    std::uint16_t kivskill_id;
    std::uint16_t action_id;
};

kiv_base::Result<KivSkillSendReceipt, std::string> send_kivskill_message(
    const std::filesystem::path& home, const KivNetworkManifest& manifest, const kiv_base::SocketAddr& bind,
    const kiv_base::SocketAddr& target, std::uint16_t kivskill_id, KivSkillMessage message);

kiv_base::Result<KivSkillSendReceipt, std::string> advertise_node_presence(
    const std::filesystem::path& home, const KivNetworkManifest& manifest, const kiv_base::SocketAddr& bind,
    const kiv_base::SocketAddr& target, const std::optional<kiv_base::SocketAddr>& advertised);

kiv_base::Result<std::string, std::string> run_node(const std::filesystem::path& home,
                                                    const KivNetworkManifest& manifest,
                                                    const kiv_base::SocketAddr& bind);

}  // namespace kiv_node
