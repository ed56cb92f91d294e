/*
 * Tests the bundled kivskill table, the length-prefixed network payload codec, frame dispatch and
 * the node-presence skill, pinning every error text exactly. Payloads are made with
 * pack_kivskill_network_payload and then fed to unpack or dispatch_kivskill_frame, so the codec
 * and dispatch tests rely on the same encoding. Each case table lists failures in the order the
 * code under test checks them, so a reordered check shows up as a changed message. The
 * node-presence tests round-trip the skill's state through pack and unpack, and check that a
 * failed unpack leaves the earlier message in place.
 */
#include "kiv_node/skills.h"

#include <gtest/gtest.h>

namespace {

using kiv_node::KivSkillMessage;
using kiv_p2p::ChannelType;
using Bytes = std::vector<std::uint8_t>;

// Copies the characters of s byte for byte, so string literals can be compared with packed byte
// vectors.
Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(SkillTable, SummaryAndChannelPolicy) {
    // The summary joins id:name pairs with commas and no trailing separator, in table order; ids 1
    // through 7 are expected here.
    EXPECT_EQ(kiv_node::kivskill_summary(kiv_node::kiv_node_kivskills()),
              "1:node-presence,2:peer-bootstrap,3:dht-lookup,4:node-enrollment,5:runtime-upgrade-check,"
              "6:runtime-upgrade-apply,7:development-key-grant");
    struct Case {
        std::uint16_t skill, action;
        const char* error;
    };
    // Actions are checked per skill rather than against one shared range: skill 1 and skill 7
    // accept action 2, but skill 5 does not. Ids 0 and 8 are outside the table, so they get the
    // "not bundled" message rather than an action error.
    const Case cases[] = {
        {1, 1, nullptr},
        {1, 2, nullptr},
        {5, 1, nullptr},
        {7, 2, nullptr},
        {5, 2, "kivskill 5 does not define action 2"},
        {1, 3, "kivskill 1 does not define action 3"},
        {8, 1, "kivskill 8 is not bundled with kiv node"},
        {0, 0, "kivskill 0 is not bundled with kiv node"},
    };
    for (const Case& c : cases) {
        auto r = kiv_node::kivskill_channel_for(c.skill, c.action);
        if (c.error) {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), c.error);
        } else {
            ASSERT_TRUE(r.ok()) << r.error();
            // Every defined pair tested here maps to the CONTROL channel.
            EXPECT_EQ(std::string(r->name()), "CONTROL");
        }
    }
}

TEST(NetworkPayload, PackLayout) {
    // The layout is a 4-byte big-endian topic length, the topic bytes, a 4-byte big-endian body
    // length, then the body. The action id passed in (1) is not written into the bytes.
    EXPECT_EQ(*kiv_node::pack_kivskill_network_payload({"ab", "xyz", 1}),
              (Bytes{0, 0, 0, 2, 'a', 'b', 0, 0, 0, 3, 'x', 'y', 'z'}));
    // Both length fields are written even for an empty topic and body, giving 8 zero bytes.
    EXPECT_EQ(*kiv_node::pack_kivskill_network_payload({"", "", 1}), Bytes(8, 0));
    auto adv = *kiv_node::pack_kivskill_network_payload({"presence.advertise", "", 1});
    // The 18-character topic gives 4 + 18 + 4 + 0 = 26 bytes, and 18 = 0x12 lands in the lowest
    // byte of the big-endian prefix.
    ASSERT_EQ(adv.size(), 26u);
    EXPECT_EQ(adv[3], 0x12);
}

TEST(NetworkPayload, UnpackChecksInOrder) {
    struct Case {
        Bytes in;
        const char* error;
    };
    // The checks run in this order: the topic length is present, the topic bytes are present, the
    // body length is present, the total length is exact, then the topic and the body are checked
    // for UTF-8. For example, {0,0,0,5,'a'} declares a 5-byte topic but carries only 1 byte. A
    // length of 0xFFFFFFFF is reported as truncated, not as an overflow.
    const Case cases[] = {
        {{0, 0, 0}, "kivskill network topic length is missing"},
        {{0, 0, 0, 5, 'a'}, "kivskill network topic is truncated"},
        {{0, 0, 0, 0, 0, 0}, "kivskill network body length is missing"},
        {{0, 0, 0, 0, 0, 0, 0, 1}, "kivskill network payload has trailing or truncated bytes"},
        {Bytes(9, 0), "kivskill network payload has trailing or truncated bytes"},
        {{0, 0, 0, 1, 0xFF, 0, 0, 0, 0}, "kivskill network topic is not UTF-8: invalid utf-8 sequence of 1 bytes from index 0"},
        {{0, 0, 0, 1, 'a', 0, 0, 0, 2, 'b', 0xC3}, "kivskill network body is not UTF-8: incomplete utf-8 byte sequence from index 1"},
        // A bad body and one byte too many: lengths come before content.
        {{0, 0, 0, 1, 'a', 0, 0, 0, 1, 0xFF, 0}, "kivskill network payload has trailing or truncated bytes"},
        {{0xFF, 0xFF, 0xFF, 0xFF}, "kivskill network topic is truncated"},
    };
    for (const Case& c : cases) {
        auto r = kiv_node::unpack_kivskill_network_payload(1, c.in);
        ASSERT_FALSE(r.ok()) << c.error;
        EXPECT_EQ(r.error(), c.error);
    }
    // The action id comes from the caller, not from the bytes: 9 is passed in and comes back out.
    auto empty = kiv_node::unpack_kivskill_network_payload(9, Bytes(8, 0));
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(empty->topic, "");
    EXPECT_EQ(empty->body, "");
    EXPECT_EQ(empty->action_id, 9);
}

// Takes 64-bit id and action values, so the tests can pass numbers beyond the u16 range that
// dispatch accepts.
kiv_p2p::KivSkillFrame frame(std::uint64_t skill, std::uint64_t action, Bytes payload) {
    kiv_p2p::KivSkillFrame f;
    f.kivskill_id = skill;
    f.action = action;
    f.payload = std::move(payload);
    return f;
}

TEST(Dispatch, PrecedenceOfChecks) {
    Bytes good = *kiv_node::pack_kivskill_network_payload({"t", "b", 1});
    Bytes bad = {0, 0, 0};
    struct Case {
        std::uint64_t skill, action;
        std::uint8_t channel;
        Bytes payload;
        const char* error;
    };
    // Id 65536 fails on its range before its action is looked at. Id 65535 fits in u16 but is not
    // bundled. Channel ids 0, 1 and 7 name CONTROL, BULK_DATA and EXTENSION. The bad payload on
    // channel 7 fails on the channel, so the channel is checked before decoding. Skill 2 fails on
    // a bad payload before its missing dispatcher is reported.
    const Case cases[] = {
        {65536, 65536, 0, good, "kivskill id 65536 exceeds u16 range"},
        {65535, 1, 0, good, "kivskill 65535 is not bundled with kiv node"},
        {1, 65536, 0, good, "kivskill action 65536 exceeds u16 range"},
        {9, 1, 0, good, "kivskill 9 is not bundled with kiv node"},
        {1, 3, 0, good, "kivskill 1 does not define action 3"},
        {1, 1, 7, bad, "kivskill 1 action 1 requires CONTROL channel, got EXTENSION"},
        {1, 1, 1, good, "kivskill 1 action 1 requires CONTROL channel, got BULK_DATA"},
        {2, 1, 0, bad, "kivskill network topic length is missing"},
        {2, 1, 0, good, "kivskill 2 has no bundled dispatcher in kiv node"},
    };
    for (const Case& c : cases) {
        auto r = kiv_node::dispatch_kivskill_frame(frame(c.skill, c.action, c.payload),
                                                   ChannelType::from_id(c.channel));
        ASSERT_FALSE(r.ok()) << c.error;
        EXPECT_EQ(r.error(), c.error);
    }
}

TEST(Dispatch, NodePresenceIsCarriedOut) {
    // The frame's action 2 replaces the action 0 given to pack. Skill 1 answers with one
    // RouterText that shows its id padded to five digits.
    auto r = kiv_node::dispatch_kivskill_frame(frame(1, 2, *kiv_node::pack_kivskill_network_payload({"t", "b", 0})),
                                               ChannelType::from_id(0));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->message.topic, "t");
    EXPECT_EQ(r->message.action_id, 2);
    EXPECT_EQ(r->kivskill_id, 1);
    EXPECT_EQ(r->action_id, 2);
    ASSERT_EQ(r->router_actions.size(), 1u);
    EXPECT_EQ(std::get<kiv_node::RouterText>(r->router_actions[0]).text, "kivskill 00001 received node presence");
}

TEST(NodePresenceSkill, OperationsAndPackedState) {
    kiv_node::NodePresenceKivSkill skill;
    // An action the skill does not define is refused without storing the message, so pack stays
    // empty afterwards.
    auto refused = skill.msgreceive({"t", "b", 3});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "kivskill 00001 does not define action 3");
    EXPECT_FALSE(skill.last_message().has_value());
    EXPECT_TRUE(skill.pack().empty());

    auto processed = skill.processmsg({"t", "b", 1});
    ASSERT_TRUE(processed.ok());
    EXPECT_EQ(std::get<kiv_node::RouterText>((*processed)[0]).text, "kivskill 00001 processed node presence");
    // The packed state holds action_id, then the quoted topic, then the quoted body, one key=value
    // per line.
    EXPECT_EQ(skill.pack(), bytes("action_id=1\ntopic=\"t\"\nbody=\"b\"\n"));

    kiv_node::NodePresenceKivSkill restored;
    ASSERT_TRUE(restored.unpack(skill.pack()).ok());
    ASSERT_TRUE(restored.last_message().has_value());
    EXPECT_EQ(restored.last_message()->topic, "t");
    EXPECT_EQ(restored.last_message()->body, "b");
    // Unpacking zero bytes clears the stored message instead of failing.
    ASSERT_TRUE(restored.unpack({}).ok());
    EXPECT_FALSE(restored.last_message().has_value());

    auto sent = skill.sendmsg({"t", "hello", 1});
    ASSERT_TRUE(sent.ok());
    // sendmsg answers with a RouterSend instead of text; the exact field values are compared as a
    // whole.
    EXPECT_EQ(std::get<kiv_node::RouterSend>((*sent)[0]), (kiv_node::RouterSend{5, 1, 1}));
}

TEST(NodePresenceSkill, UnpackFailuresKeepState) {
    struct Case {
        std::string in;
        const char* error;
    };
    // The failures cover bad UTF-8, then the missing keys in the order action_id, topic, body,
    // then a value too large for u16 (65536), then an action the skill does not define.
    const Case cases[] = {
        {"\xFF", "kivskill pack is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 0"},
        {"topic=\"t\"\n", "kivskill packed state missing action_id"},
        {"action_id=65536\n", "kivskill packed state invalid action_id: number too large to fit in target type"},
        {"action_id=1\n", "kivskill packed state missing topic"},
        {"action_id=1\ntopic=t\n", "kivskill packed state missing body"},
        {"action_id=3\ntopic=t\nbody=b\n", "kivskill 00001 does not define action 3"},
    };
    for (const Case& c : cases) {
        kiv_node::NodePresenceKivSkill skill;
        // Each case starts with a stored message, so the test can tell whether a failed unpack
        // overwrote it.
        ASSERT_TRUE(skill.msgreceive({"keep", "me", 2}).ok());
        auto r = skill.unpack(bytes(c.in));
        ASSERT_FALSE(r.ok()) << c.error;
        EXPECT_EQ(r.error(), c.error);
        EXPECT_EQ(skill.last_message()->topic, "keep");
    }
    // The packed form escapes nothing: quotes at the ends of a topic are lost.
    kiv_node::NodePresenceKivSkill quoted;
    ASSERT_TRUE(quoted.msgreceive({"\"q\"", "b", 1}).ok());
    kiv_node::NodePresenceKivSkill skill;
    ASSERT_TRUE(skill.unpack(quoted.pack()).ok());
    EXPECT_EQ(skill.last_message()->topic, "q");
    // Unpacking also accepts a leading + on the number, a CRLF line ending and unquoted values.
    ASSERT_TRUE(skill.unpack(bytes("action_id=+1\r\ntopic=t\nbody=b\n")).ok());
    EXPECT_EQ(skill.last_message()->action_id, 1);
}

}  // namespace
