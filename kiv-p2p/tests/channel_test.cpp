/*
 * Tests channel kinds and per-channel state: each kind's id and name and the mapping back from
 * ids, sequence counting, idle detection, and the manager's rules for creating, finding, removing
 * and expiring channels. Channel 0 exists from the manager's construction and can never be
 * removed.
 */
#include "kiv_p2p/channel.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace {

using namespace kiv_p2p;
using namespace std::chrono_literals;

// Ids 0 to 4 are the named kinds, and any other id maps back to an extension with that id.
TEST(ChannelType, IdsNamesAndMapping) {
    struct Case {
        ChannelType type;
        std::uint8_t id;
        const char* name;
    };
    const Case cases[] = {
        {ChannelType::CONTROL, 0, "CONTROL"},         {ChannelType::BULK_DATA, 1, "BULK_DATA"},
        {ChannelType::MEDIA_AUDIO, 2, "MEDIA_AUDIO"}, {ChannelType::MEDIA_VIDEO, 3, "MEDIA_VIDEO"},
        {ChannelType::SYSTEM, 4, "SYSTEM"},           {ChannelType::EXTENSION(200), 200, "EXTENSION"},
        {ChannelType::EXTENSION(5), 5, "EXTENSION"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.type.id(), c.id);
        EXPECT_EQ(c.type.name(), c.name);
        EXPECT_EQ(ChannelType::from_id(c.id), c.type) << int(c.id);
    }
    EXPECT_EQ(ChannelType::from_id(255), ChannelType::EXTENSION(255));
    // An extension below 5 goes out on that id and comes back as the named kind.
    EXPECT_EQ(ChannelType::EXTENSION(2).id(), 2);
    EXPECT_EQ(ChannelType::from_id(ChannelType::EXTENSION(2).id()), ChannelType::MEDIA_AUDIO);
    // Equality compares the kind as well as the id, so these two differ though both use id 2.
    EXPECT_NE(ChannelType::EXTENSION(2), ChannelType::MEDIA_AUDIO);
}

TEST(ChannelState, SequenceAndReceiveBookkeeping) {
    ChannelState s(ChannelType::BULK_DATA, 1);
    EXPECT_EQ(s.created_at(), s.last_activity());
    EXPECT_FALSE(s.last_recv_seq().has_value());
    // next_seq hands out the current value and then advances; peek_next_seq reads without
    // advancing.
    EXPECT_EQ(s.next_seq(), 0u);
    EXPECT_EQ(s.next_seq(), 1u);
    EXPECT_EQ(s.peek_next_seq(), 2u);
    s.record_recv(99);
    s.record_recv(7);  // arrival order, no comparison with earlier numbers
    EXPECT_EQ(s.last_recv_seq(), 7u);
    EXPECT_GE(s.last_activity(), s.created_at());
}

TEST(ChannelState, IdleOnlyWhenStrictlyPastTheTimeout) {
    ChannelState s(ChannelType::CONTROL, 0);
    auto t = s.last_activity();
    // Exactly at the timeout the channel still counts as active; one nanosecond past it, it is
    // idle.
    EXPECT_FALSE(s.is_idle(5s, t + 5s));
    EXPECT_TRUE(s.is_idle(5s, t + 5s + 1ns));
    EXPECT_FALSE(s.is_idle(5s, t));
}

TEST(ChannelManager, ChannelZeroIsPermanent) {
    ChannelManager m;
    ASSERT_EQ(m.active_channels(), std::vector<std::uint8_t>{0});
    ASSERT_NE(m.get(0), nullptr);
    EXPECT_EQ(m.get(0)->channel_type(), ChannelType::CONTROL);
    EXPECT_EQ(m.get(0)->peek_next_seq(), 0u);
    // remove gives nothing both for the permanent channel and for an id that does not exist.
    EXPECT_FALSE(m.remove(0).has_value());
    EXPECT_FALSE(m.remove(9).has_value());
    EXPECT_NE(m.get(0), nullptr);

    m.get_or_create(3, ChannelType::MEDIA_VIDEO);
    auto far_future = kiv_base::mono_now() + 1h;
    // An hour on, every channel but 0 is past the one-second timeout, and cleanup returns the ids
    // it removed.
    auto removed = m.cleanup_idle(1s, far_future);
    EXPECT_EQ(removed, std::vector<std::uint8_t>{3});
    EXPECT_EQ(m.active_channels(), std::vector<std::uint8_t>{0});
    // A second pass finds nothing to remove, and channel 0 is still there.
    EXPECT_TRUE(m.cleanup_idle(1s, far_future).empty());
}

TEST(ChannelManager, GetOrCreateKeepsTheFirstTypeAndState) {
    ChannelManager m;
    ChannelState& s = m.get_or_create(7, ChannelType::EXTENSION(7));
    s.next_seq();
    // A later call with another type returns the same state unchanged, sequence included.
    ChannelState& again = m.get_or_create(7, ChannelType::BULK_DATA);
    EXPECT_EQ(&again, &s);
    EXPECT_EQ(again.channel_type(), ChannelType::EXTENSION(7));
    EXPECT_EQ(again.peek_next_seq(), 1u);

    auto ids = m.active_channels();
    // The ids are sorted because the test does not rely on the order active_channels returns.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::uint8_t>{0, 7}));
    auto taken = m.remove(7);
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(taken->channel_id(), 7);
    EXPECT_EQ(m.get_mut(7), nullptr);
}

// Channel 0 is one state however it is reached, and keeps its CONTROL type.
TEST(ChannelManager, ChannelZeroIsOneStateHoweverReached) {
    ChannelManager m;
    // The requested type is ignored for channel 0, which stays CONTROL.
    ChannelState& a = m.get_or_create(0, ChannelType::BULK_DATA);
    EXPECT_EQ(a.channel_type(), ChannelType::CONTROL);
    EXPECT_EQ(a.next_seq(), 0u);
    ASSERT_NE(m.get_mut(0), nullptr);
    m.get_mut(0)->record_recv(41);
    EXPECT_EQ(m.get(0), &a);
    EXPECT_EQ(m.get(0)->last_recv_seq(), std::optional<std::uint64_t>(41));
    EXPECT_EQ(m.get_or_create(0, ChannelType::CONTROL).next_seq(), 1u);
    EXPECT_EQ(m.active_channels(), std::vector<std::uint8_t>{0});
}

}  // namespace
