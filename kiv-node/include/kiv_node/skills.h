#pragma once
// The node's skill vocabulary: the built-in skill table, the channel policy,
// the kivskill network payload (topic and body inside a frame), and the
// dispatch of a received frame to the one skill the node carries out itself.

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kiv_base/result.h"
#include "kiv_p2p/channel.h"
#include "kiv_p2p/kivskill_frame.h"

namespace kiv_node {

// node-presence, the one skill the node carries out itself, and its action
// that advertises a node to a seed.
inline constexpr std::uint16_t kNodePresenceSkillId = 1;
inline constexpr std::uint16_t kNodePresenceAdvertiseActionId = 1;

struct KivSkillAction {
    std::string name;
    std::uint16_t id;
};

struct KivSkill {
    std::vector<KivSkillAction> actions;
    std::string name;
    std::uint16_t id;
    std::uint16_t second_u16;
};

std::vector<KivSkill> kiv_node_kivskills();
std::optional<KivSkill> find_kiv_node_kivskill(std::uint16_t id);
// "1:node-presence,2:peer-bootstrap,...": the id:name texts joined with ",".
std::string kivskill_summary(const std::vector<KivSkill>& skills);

kiv_base::Result<kiv_p2p::ChannelType, std::string> kivskill_channel_for(std::uint16_t kivskill_id,
                                                                         std::uint16_t action_id);

struct KivSkillMessage {
    std::string topic;
    std::string body;
    std::uint16_t action_id = 0;
};

kiv_base::Result<std::vector<std::uint8_t>, std::string> pack_kivskill_network_payload(const KivSkillMessage& message);
kiv_base::Result<KivSkillMessage, std::string> unpack_kivskill_network_payload(std::uint16_t action_id,
                                                                             std::span<const std::uint8_t> bytes);
kiv_base::Result<kiv_p2p::KivSkillFrame, std::string> kivskill_message_to_kivskill_frame(
    std::uint16_t kivskill_id, const KivSkillMessage& message);

struct RouterText {
    std::string text;
    bool operator==(const RouterText&) const = default;
};
struct RouterSend {
    std::uint64_t payload_len;
    std::uint16_t kivskill_id;
    std::uint16_t action_id;
    bool operator==(const RouterSend&) const = default;
};
// What a skill operation reports: a line of text, or a message it would send.
using RouterAction = std::variant<RouterText, RouterSend>;

// A skill the node carries out. Used by direct calls only, never through a
// table of operations.
template <typename S>
concept KivNodeSkill = requires(S s, KivSkillMessage m, std::span<const std::uint8_t> bytes) {
    { s.msgreceive(m) } -> std::same_as<kiv_base::Result<std::vector<RouterAction>, std::string>>;
    { s.processmsg(m) } -> std::same_as<kiv_base::Result<std::vector<RouterAction>, std::string>>;
    { s.pack() } -> std::same_as<std::vector<std::uint8_t>>;
    { s.unpack(bytes) } -> std::same_as<kiv_base::Result<void, std::string>>;
    { s.sendmsg(m) } -> std::same_as<kiv_base::Result<std::vector<RouterAction>, std::string>>;
};

// Skill 1, node-presence.
class NodePresenceKivSkill {
public:
    NodePresenceKivSkill();

    kiv_base::Result<std::vector<RouterAction>, std::string> msgreceive(KivSkillMessage message);
    kiv_base::Result<std::vector<RouterAction>, std::string> processmsg(KivSkillMessage message);
    std::vector<std::uint8_t> pack() const;
    kiv_base::Result<void, std::string> unpack(std::span<const std::uint8_t> bytes);
    kiv_base::Result<std::vector<RouterAction>, std::string> sendmsg(KivSkillMessage message);

    const std::vector<KivSkillAction>& actions() const { return actions_; }
    const std::optional<KivSkillMessage>& last_message() const { return last_message_; }

private:
    kiv_base::Result<void, std::string> accept(KivSkillMessage message);

    std::vector<KivSkillAction> actions_;
    std::optional<KivSkillMessage> last_message_;
};

static_assert(KivNodeSkill<NodePresenceKivSkill>);

struct KivSkillDispatchResult {
    KivSkillMessage message;
    std::vector<RouterAction> router_actions;
    kiv_p2p::ChannelType channel;
    std::uint16_t kivskill_id;
    std::uint16_t action_id;
};

kiv_base::Result<KivSkillDispatchResult, std::string> dispatch_kivskill_frame(const kiv_p2p::KivSkillFrame& frame,
                                                                             kiv_p2p::ChannelType channel);

}  // namespace kiv_node
