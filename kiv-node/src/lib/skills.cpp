/*
 * Holds the constant table of bundled kivskills and their actions, and builds every public answer
 * from it: the skill list, single lookups, a text summary and the channel each skill/action pair
 * must use. Network payloads are packed as a topic and a body, each preceded by a 32-bit
 * big-endian length, and unpacked with exact-length and UTF-8 checks. dispatch_kivskill_frame
 * chains these steps for an incoming frame: range check, channel policy, payload decoding, then a
 * fresh NodePresenceKivSkill, the only skill here with a handler. That class keeps the last
 * accepted message and converts it to and from a key=value text form.
 */
#include "kiv_node/skills.h"

#include <span>

#include "kiv_base/bytes.h"
#include "kiv_base/integer.h"
#include "kiv_base/utf8.h"
#include "kiv_node/records.h"

namespace kiv_node {

using kiv_base::err;
using kiv_base::Result;
using kiv_p2p::ChannelType;

namespace {

// Every action row below uses this channel, so kivskill_channel_for answers CONTROL for each
// defined pair.
constexpr ChannelType kControl = ChannelType::CONTROL;

// An action's id is unique only within its own skill's array; the same ids 1 and 2 recur across
// skills.
struct ActionRow {
    std::string_view name;
    std::uint16_t id;
    // The channel the action must travel on.
    ChannelType channel;
};

// The span points into the static action arrays below, so a row never owns its actions; second_u16
// is copied into KivSkill as given.
struct SkillRow {
    std::uint16_t id;
    std::string_view name;
    std::uint16_t second_u16;
    std::span<const ActionRow> actions;
};

// The action arrays are namespace-scope constants, so the spans in kSkillRows refer to storage
// that lasts for the whole program.
constexpr ActionRow kNodePresenceActions[] = {{"advertise", kNodePresenceAdvertiseActionId, kControl},
                                              {"query", 2, kControl}};
constexpr ActionRow kPeerBootstrapActions[] = {{"lan-offer", 1, kControl}, {"seed-offer", 2, kControl}};
constexpr ActionRow kDhtLookupActions[] = {{"member-lookup", 1, kControl}, {"node-lookup", 2, kControl}};
constexpr ActionRow kNodeEnrollmentActions[] = {{"stage", 1, kControl}, {"evaluate", 2, kControl}};
constexpr ActionRow kUpgradeCheckActions[] = {{"check", 1, kControl}};
constexpr ActionRow kUpgradeApplyActions[] = {{"stage", 1, kControl}, {"apply", 2, kControl}};
constexpr ActionRow kDevelopmentKeyGrantActions[] = {{"request", 1, kControl}, {"evaluate", 2, kControl}};

// The one table behind every lookup and the channel policy: a pair is defined
// exactly when it has a channel. Constant, so that a call from a program-wide
// object, before main or after it, finds it as it is.
constexpr SkillRow kSkillRows[] = {
    {kNodePresenceSkillId, "node-presence", 1, kNodePresenceActions},
    {2, "peer-bootstrap", 1, kPeerBootstrapActions},
    {3, "dht-lookup", 1, kDhtLookupActions},
    {4, "node-enrollment", 1, kNodeEnrollmentActions},
    {5, "runtime-upgrade-check", 1, kUpgradeCheckActions},
    {6, "runtime-upgrade-apply", 1, kUpgradeApplyActions},
    {7, "development-key-grant", 1, kDevelopmentKeyGrantActions},
};

// Scans in table order and returns the first row whose id matches, or nullptr when none does;
// callers treat nullptr as "not bundled".
const SkillRow* skill_row(std::uint16_t id) {
    for (const SkillRow& s : kSkillRows) {
        if (s.id == id) return &s;
    }
    return nullptr;
}

// Copies the table's string views into owning strings, so the returned KivSkill does not refer
// back into the table; actions keep the table's order.
KivSkill to_kivskill(const SkillRow& row) {
    KivSkill skill{{}, std::string(row.name), row.id, row.second_u16};
    for (const ActionRow& a : row.actions) skill.actions.push_back(KivSkillAction{std::string(a.name), a.id});
    return skill;
}

}  // namespace

// Every bundled skill in table order, each built by a fresh copy.
std::vector<KivSkill> kiv_node_kivskills() {
    std::vector<KivSkill> skills;
    for (const SkillRow& row : kSkillRows) skills.push_back(to_kivskill(row));
    return skills;
}

// nullopt for any id that has no row.
std::optional<KivSkill> find_kiv_node_kivskill(std::uint16_t id) {
    if (const SkillRow* row = skill_row(id)) return to_kivskill(*row);
    return std::nullopt;
}

// Joins "id:name" pairs with commas and adds no trailing comma; peer-bootstrap and dht-lookup give
// "2:peer-bootstrap,3:dht-lookup", and an empty list gives an empty string.
std::string kivskill_summary(const std::vector<KivSkill>& skills) {
    std::string out;
    for (const KivSkill& s : skills) {
        if (!out.empty()) out += ',';
        out += std::to_string(s.id) + ":" + s.name;
    }
    return out;
}

namespace {

std::string not_bundled(std::uint16_t kivskill) {
    return "kivskill " + std::to_string(kivskill) + " is not bundled with kiv node";
}

}  // namespace

// Two distinct failures: an unknown skill id gets the not-bundled text, and a known skill without
// the action gets the does-not-define text; for the dht-lookup row, action 2 yields CONTROL and
// action 9 the second error.
Result<ChannelType, std::string> kivskill_channel_for(std::uint16_t kivskill_id, std::uint16_t action_id) {
    const SkillRow* skill = skill_row(kivskill_id);
    if (!skill) return err(not_bundled(kivskill_id));
    for (const ActionRow& a : skill->actions) {
        if (a.id == action_id) return a.channel;
    }
    return err("kivskill " + std::to_string(kivskill_id) + " does not define action " + std::to_string(action_id));
}

namespace {

// The u32 length at offset, or the field's missing-length text.
Result<std::uint64_t, std::string> read_length(std::span<const std::uint8_t> bytes, std::uint64_t offset,
                                               const char* field) {
    // Keeps offset + 4 below from wrapping past UINT64_MAX.
    if (offset > UINT64_MAX - 4) {
        return err(std::string("kivskill network ") + field + " length offset overflow");
    }
    // All four length bytes must be present, so an empty payload fails here at offset 0.
    if (bytes.size() < offset + 4) return err(std::string("kivskill network ") + field + " length is missing");
    // Big-endian: the bytes 00 00 00 05 read as 5.
    return std::uint64_t{kiv_base::load_big_endian<std::uint32_t>(bytes.data() + offset)};
}

using kiv_base::as_text;

}  // namespace

// Layout is [u32 BE topic length][topic][u32 BE body length][body]; topic "ab" and body "xyz" give
// 00 00 00 02 'a' 'b' 00 00 00 03 'x' 'y' 'z', 13 bytes. The action id is not written here; it
// travels in the frame.
Result<std::vector<std::uint8_t>, std::string> pack_kivskill_network_payload(const KivSkillMessage& message) {
    // Each length must fit its 32-bit prefix, so longer parts are refused here rather than cut
    // down by the casts below.
    if (message.topic.size() > UINT32_MAX) return err(std::string("kivskill network topic is too large"));
    if (message.body.size() > UINT32_MAX) return err(std::string("kivskill network body is too large"));
    std::vector<std::uint8_t> out;
    // 8 covers the two 4-byte length prefixes.
    out.reserve(8 + message.topic.size() + message.body.size());
    kiv_base::append_big_endian(out, static_cast<std::uint32_t>(message.topic.size()));
    out.insert(out.end(), message.topic.begin(), message.topic.end());
    kiv_base::append_big_endian(out, static_cast<std::uint32_t>(message.body.size()));
    out.insert(out.end(), message.body.begin(), message.body.end());
    return out;
}

// Reverses pack_kivskill_network_payload; the caller supplies the action id because the payload
// carries none.
Result<KivSkillMessage, std::string> unpack_kivskill_network_payload(std::uint16_t action_id,
                                                                   std::span<const std::uint8_t> bytes) {
    const std::uint64_t n = bytes.size();
    auto topic_len = read_length(bytes, 0, "topic");
    if (!topic_len) return err(std::move(topic_len).error());
    // Lengths are below 2^32, so with 64-bit counts the overflow tests are
    // only guards; they stay for the sake of the check order.
    if (*topic_len > UINT64_MAX - 4) return err(std::string("kivskill network topic length overflow"));
    // topic_end is the offset just past the topic, where the body length begins; in the 13-byte
    // example, topic length 2 gives 6.
    const std::uint64_t topic_end = 4 + *topic_len;
    // Reports a short topic in its own words before the body-length read would report a missing
    // length.
    if (n < topic_end) return err(std::string("kivskill network topic is truncated"));
    auto body_len = read_length(bytes, topic_end, "body");
    if (!body_len) return err(std::move(body_len).error());
    if (*body_len > UINT64_MAX - (topic_end + 4)) return err(std::string("kivskill network body length overflow"));
    const std::uint64_t body_end = topic_end + 4 + *body_len;
    // The payload must end exactly at the body: the example gives 6 + 4 + 3 = 13, so 12 or 14
    // bytes both fail here.
    if (n != body_end) return err(std::string("kivskill network payload has trailing or truncated bytes"));
    // Both subspans lie within bytes because body_end equals its size.
    auto topic = bytes.subspan(4, *topic_len);
    auto body = bytes.subspan(topic_end + 4, *body_len);
    // The topic is checked first, so a payload that is invalid in both parts reports the topic.
    if (auto v = kiv_base::validate_utf8(topic); !v) {
        return err("kivskill network topic is not UTF-8: " + v.error().text());
    }
    if (auto v = kiv_base::validate_utf8(body); !v) {
        return err("kivskill network body is not UTF-8: " + v.error().text());
    }
    return KivSkillMessage{std::string(as_text(topic)), std::string(as_text(body)), action_id};
}

Result<kiv_p2p::KivSkillFrame, std::string> kivskill_message_to_kivskill_frame(std::uint16_t kivskill_id,
                                                                             const KivSkillMessage& message) {
    // Only the skill is checked here; the action id goes into the frame as given, and the
    // receiver's channel lookup decides whether the skill defines it.
    if (!skill_row(kivskill_id)) return err(not_bundled(kivskill_id));
    auto payload = pack_kivskill_network_payload(message);
    if (!payload) return err(std::move(payload).error());
    kiv_p2p::KivSkillFrame frame;
    frame.kivskill_id = kivskill_id;
    frame.action = message.action_id;
    frame.payload = std::move(*payload);
    return frame;
}

// ---- node-presence ----

NodePresenceKivSkill::NodePresenceKivSkill() {
    // If the table lacked this skill, actions_ would stay empty and accept would refuse every
    // message.
    if (const SkillRow* row = skill_row(kNodePresenceSkillId)) actions_ = to_kivskill(*row).actions;
}

// Stores the message only when its action id is one of actions_; on refusal the earlier
// last_message_ stays.
Result<void, std::string> NodePresenceKivSkill::accept(KivSkillMessage message) {
    bool defined = false;
    // Scans every action without stopping early; the result is whether any id matched.
    for (const KivSkillAction& a : actions_) defined = defined || a.id == message.action_id;
    if (!defined) return err("kivskill 00001 does not define action " + std::to_string(message.action_id));
    last_message_ = std::move(message);
    return {};
}

Result<std::vector<RouterAction>, std::string> NodePresenceKivSkill::msgreceive(KivSkillMessage message) {
    KIV_TRY(accept(std::move(message)));
    return std::vector<RouterAction>{RouterText{"kivskill 00001 received node presence"}};
}

Result<std::vector<RouterAction>, std::string> NodePresenceKivSkill::processmsg(KivSkillMessage message) {
    KIV_TRY(accept(std::move(message)));
    return std::vector<RouterAction>{RouterText{"kivskill 00001 processed node presence"}};
}

// The RouterSend is built before message is moved into accept, because a moved-from message no
// longer reliably holds its body size and action id.
Result<std::vector<RouterAction>, std::string> NodePresenceKivSkill::sendmsg(KivSkillMessage message) {
    RouterSend send{message.body.size(), kNodePresenceSkillId, message.action_id};
    KIV_TRY(accept(std::move(message)));
    return std::vector<RouterAction>{send};
}

// Text form of the last accepted message: action 2, topic t, body b give the lines action_id=2,
// topic="t" and body="b", each ending in a newline. The result is empty when nothing was accepted,
// and unpack reads empty input back as no message.
std::vector<std::uint8_t> NodePresenceKivSkill::pack() const {
    if (!last_message_) return {};
    std::string text = "action_id=" + std::to_string(last_message_->action_id) + "\ntopic=\"" +
                       last_message_->topic + "\"\nbody=\"" + last_message_->body + "\"\n";
    return {text.begin(), text.end()};
}

// Restores what pack wrote: empty input clears the message; otherwise the three keys are parsed
// and the result must still pass accept, so state naming an undefined action is refused and leaves
// last_message_ unchanged.
Result<void, std::string> NodePresenceKivSkill::unpack(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) {
        last_message_.reset();
        return {};
    }
    if (auto v = kiv_base::validate_utf8(bytes); !v) return err("kivskill pack is not valid UTF-8: " + v.error().text());
    std::string_view text = as_text(bytes);
    auto action_text = parse_key_value_string(text, "action_id");
    if (!action_text) return err(std::move(action_text).error());
    // The action id text must parse as a u16.
    auto action = kiv_base::parse_u16(*action_text);
    if (!action) return err("kivskill packed state invalid action_id: " + action.error());
    auto topic = parse_key_value_string(text, "topic");
    if (!topic) return err(std::move(topic).error());
    auto body = parse_key_value_string(text, "body");
    if (!body) return err(std::move(body).error());
    KivSkillMessage restored{std::move(*topic), std::move(*body), *action};
    return accept(std::move(restored));
}

// ---- dispatch ----

Result<KivSkillDispatchResult, std::string> dispatch_kivskill_frame(const kiv_p2p::KivSkillFrame& frame,
                                                                   ChannelType channel) {
    // The frame's ids are range-checked before the narrowing casts below, so a value such as
    // 0x10001 is refused instead of becoming 1.
    if (frame.kivskill_id > 0xFFFF) {
        return err("kivskill id " + std::to_string(frame.kivskill_id) + " exceeds u16 range");
    }
    if (frame.action > 0xFFFF) return err("kivskill action " + std::to_string(frame.action) + " exceeds u16 range");
    const auto kivskill = static_cast<std::uint16_t>(frame.kivskill_id);
    const auto action = static_cast<std::uint16_t>(frame.action);
    // The channel policy runs before payload decoding, so a frame on the wrong channel is refused
    // without its bytes being examined.
    auto required = kivskill_channel_for(kivskill, action);
    if (!required) return err(std::move(required).error());
    if (!(*required == channel)) {
        return err("kivskill " + std::to_string(kivskill) + " action " + std::to_string(action) + " requires " +
                   std::string(required->name()) + " channel, got " + std::string(channel.name()));
    }
    auto message = unpack_kivskill_network_payload(action, frame.payload);
    if (!message) return err(std::move(message).error());
    // Only node-presence has a handler; other bundled skills pass the channel and payload checks
    // and then fail here.
    if (kivskill != kNodePresenceSkillId) {
        return err("kivskill " + std::to_string(kivskill) + " has no bundled dispatcher in kiv node");
    }
    // A fresh skill is built for each frame, so no accepted message carries over between
    // dispatches.
    NodePresenceKivSkill skill;
    auto actions = skill.msgreceive(*message);
    if (!actions) return err(std::move(actions).error());
    return KivSkillDispatchResult{std::move(*message), std::move(*actions), channel, kivskill, action};
}

}  // namespace kiv_node
