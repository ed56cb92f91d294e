/*
 * Tests the routing table, its k-buckets and the handle that shares a table across threads. Each
 * id is built to differ from the local id at a chosen bit, so every contact lands in a bucket the
 * test knows in advance. The tests pin which bucket an id falls into and when a full bucket
 * refuses a contact. They also pin how renewal and removal change order and last_seen, that
 * find_closest equals a stable sort of every contact, when entries count as stale, and that copies
 * of SharedRoutingTable reach one table.
 */
#include "kiv_dht/routing.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace kiv_dht {
namespace {

using namespace std::chrono_literals;
using kiv_base::MonoTime;
using kiv_base::SocketAddr;

// Bit 0 is the most significant bit of byte 0.
NodeId flip_bit(NodeId id, std::size_t bit) {
    // Bit b sits in byte b / 8 under mask 0x80 >> (b % 8); for bit 13 that is byte 1, mask 0x04.
    // Because it is an XOR, flipping the same bit twice gives back the first id.
    id.bytes[bit / 8] ^= static_cast<std::uint8_t>(0x80 >> (bit % 8));
    return id;
}

// All contacts share one IPv4 host, so the port alone tells their addresses apart.
SocketAddr addr(std::uint16_t port) { return SocketAddr::v4({10, 0, 0, 1}, port); }

// The port fills both the address and the third NodeInfo field; the default of 1 is used wherever
// the address does not matter to the test.
NodeInfo contact(const NodeId& id, std::uint16_t port = 1) { return NodeInfo{id, addr(port), port}; }

// Keeps only the ids, in the order given, so orderings can be compared without comparing
// addresses.
std::vector<NodeId> ids_of(const std::vector<NodeInfo>& infos) {
    std::vector<NodeId> out;
    for (const NodeInfo& i : infos) out.push_back(i.node_id);
    return out;
}

// The n-th id of bucket `bucket` of a table owned by `local`: differs first at
// bit `bucket`, with n written into the last bytes.
NodeId in_bucket(const NodeId& local, std::size_t bucket, std::uint8_t n) {
    // The first difference stays at bit `bucket` only while n sets no bit at or before it: any n
    // works for buckets 0 to 247, but inside byte 31 it does not; for bucket 255 an odd n clears
    // the flip again, and n = 1 gives back local itself.
    NodeId id = flip_bit(local, bucket);
    id.bytes[31] ^= n;
    return id;
}

class RoutingTableTest : public ::testing::Test {
protected:
    const NodeId local_ = NodeId::from_member_id(1);
    RoutingTable table_{local_};
    // A fixed instant rather than the real clock, so last_seen values can be compared exactly.
    const MonoTime t0_ = MonoTime{} + 1000h;
};

TEST_F(RoutingTableTest, BucketIndexIsCommonPrefixCappedAt255) {
    struct Case {
        const char* name;
        NodeId id;
        std::size_t index;
    };
    // The index is the position of the first bit where an id differs from local_. With bits 100
    // and 37 both flipped, 37 wins because it comes first. An id equal to local_ has no differing
    // bit and goes to 255, the same bucket as an id that differs only in the last bit.
    const Case cases[] = {
        {"differs in the first bit", flip_bit(local_, 0), 0},
        {"first differing bit decides", flip_bit(flip_bit(local_, 100), 37), 37},
        {"differs only in the last bit", flip_bit(local_, 255), 255},
        {"the local id itself", local_, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(table_.bucket_index(c.id), c.index);
    }
}

TEST_F(RoutingTableTest, LocalIdIsAcceptedButNotStored) {
    // The local id is reported as accepted, yet len stays 0, so callers need not filter out their
    // own id before adding.
    EXPECT_TRUE(table_.add_or_update(contact(local_)).ok());
    EXPECT_EQ(table_.len(), 0u);
    EXPECT_TRUE(table_.is_empty());
    EXPECT_TRUE(table_.all_nodes().empty());
}

TEST_F(RoutingTableTest, FullBucketRefusesNewContactsOnly) {
    // Twenty contacts fill bucket 5, because the twenty-first below is refused. ASSERT stops the
    // test before it can check a half-filled bucket.
    for (std::uint8_t n = 0; n < 20; ++n) ASSERT_TRUE(table_.add_or_update(contact(in_bucket(local_, 5, n))).ok());
    const std::vector<NodeInfo> before = table_.buckets()[5].nodes();

    // A refusal returns RoutingTableFull and leaves the bucket's contacts and their order exactly
    // as they were in before; nothing is evicted to make room.
    auto refused = table_.add_or_update(contact(in_bucket(local_, 5, 20)));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind(), Error::Kind::RoutingTableFull);
    EXPECT_EQ(refused.error().to_string(), "Routing table full");
    EXPECT_EQ(table_.buckets()[5].nodes(), before);
    EXPECT_EQ(table_.len(), 20u);

    // A known contact of the full bucket is still renewed; other buckets
    // still take contacts.
    EXPECT_TRUE(table_.add_or_update(contact(in_bucket(local_, 5, 3))).ok());
    // Renewing n = 3 above kept len at 20; bucket 6 is separate, so its first contact brings len
    // to 21.
    EXPECT_TRUE(table_.add_or_update(contact(in_bucket(local_, 6, 0))).ok());
    EXPECT_EQ(table_.len(), 21u);
}

TEST_F(RoutingTableTest, UpdateRenewsLastSeenAndKeepsAddressAndPlace) {
    const NodeId a = in_bucket(local_, 0, 1), b = in_bucket(local_, 0, 2);
    ASSERT_TRUE(table_.add_or_update(contact(a, 100), t0_).ok());
    ASSERT_TRUE(table_.add_or_update(contact(b, 200), t0_).ok());
    // Re-adding a with port 999 at t0_ + 5s renews only last_seen. entries[0] keeps port 100 and
    // stays ahead of b, so a renewal neither changes the address nor moves the contact to the
    // back.
    ASSERT_TRUE(table_.add_or_update(contact(a, 999), t0_ + 5s).ok());

    // contacts() exposes each entry's last_seen next to its info, which nodes() does not.
    const auto& entries = table_.buckets()[0].contacts();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].info, contact(a, 100));
    EXPECT_EQ(entries[0].last_seen, t0_ + 5s);
    EXPECT_EQ(entries[1].info, contact(b, 200));
    EXPECT_EQ(entries[1].last_seen, t0_);
}

TEST_F(RoutingTableTest, RemoveTakesTheContactOutAndReAddGoesToTheBack) {
    const NodeId a = in_bucket(local_, 9, 1), b = in_bucket(local_, 9, 2), c = in_bucket(local_, 9, 3);
    for (const NodeId& id : {a, b, c}) ASSERT_TRUE(table_.add_or_update(contact(id)).ok());

    // An id the bucket never held, and local_ itself, both give nullopt and change nothing.
    EXPECT_EQ(table_.remove(in_bucket(local_, 9, 4)), std::nullopt);
    EXPECT_EQ(table_.remove(local_), std::nullopt);
    EXPECT_EQ(table_.len(), 3u);

    // remove hands back the removed NodeInfo. Re-adding a afterwards treats it as new, so it goes
    // after b and c, unlike the in-place renewal of a contact still held.
    EXPECT_EQ(table_.remove(a), contact(a));
    EXPECT_EQ(ids_of(table_.all_nodes()), (std::vector<NodeId>{b, c}));
    ASSERT_TRUE(table_.add_or_update(contact(a)).ok());
    EXPECT_EQ(ids_of(table_.all_nodes()), (std::vector<NodeId>{b, c, a}));
}

TEST_F(RoutingTableTest, AllNodesRunsBucketByBucketInInsertionOrder) {
    const NodeId far = in_bucket(local_, 0, 1), near1 = in_bucket(local_, 200, 1), near2 = in_bucket(local_, 200, 2);
    // The ids are added as near2, far, near1. all_nodes still lists bucket 0 before bucket 200,
    // and within bucket 200 it keeps insertion order, not id order.
    for (const NodeId& id : {near2, far, near1}) ASSERT_TRUE(table_.add_or_update(contact(id)).ok());
    EXPECT_EQ(ids_of(table_.all_nodes()), (std::vector<NodeId>{far, near2, near1}));
    EXPECT_EQ(table_.len(), 3u);
    EXPECT_FALSE(table_.is_empty());
}

TEST_F(RoutingTableTest, FindClosestOrdersByDistanceToTarget) {
    std::vector<NodeId> ids;
    for (std::size_t bucket : {0, 3, 64, 250, 255})
        for (std::uint8_t n = 0; n < 3; ++n) ids.push_back(in_bucket(local_, bucket, static_cast<std::uint8_t>(n << 1)));
    for (const NodeId& id : ids) ASSERT_TRUE(table_.add_or_update(contact(id)).ok());

    // A count of 0 yields nothing, even with fifteen contacts held.
    EXPECT_TRUE(table_.find_closest(local_, 0).empty());

    // Targeting a contact puts it first; a count beyond len gives everyone.
    const NodeId target = ids[4];
    // ids[4] is the id built from bucket 3 with n = 1, shifted to 2. A count of 100 exceeds the 15
    // contacts, so every contact comes back.
    std::vector<NodeInfo> all = table_.find_closest(target, 100);
    ASSERT_EQ(all.size(), ids.size());
    EXPECT_EQ(all[0].node_id, target);
    // Strictly less between neighbours also shows that no two returned contacts compare equal to
    // the target.
    for (std::size_t i = 1; i < all.size(); ++i)
        EXPECT_EQ(all[i - 1].node_id.closer_to(all[i].node_id, target), std::strong_ordering::less) << i;

    // The top three are a prefix of the full result, so a smaller count cuts the list rather than
    // ranking it differently.
    std::vector<NodeInfo> three = table_.find_closest(target, 3);
    EXPECT_EQ(three, std::vector<NodeInfo>(all.begin(), all.begin() + 3));
}

TEST(RoutingTableFindClosest, MatchesAStableSortOfEveryContact) {
    const NodeId local = NodeId::random();
    RoutingTable table(local);
    // Random ids crowd into the low buckets, which fill at 20, so many of the 3000 adds are
    // refused. The result is discarded because refusals are expected here, and the ASSERT below
    // only needs more than 100 contacts kept.
    for (int i = 0; i < 3000; ++i) (void)table.add_or_update(contact(NodeId::random(), static_cast<std::uint16_t>(i)));
    ASSERT_GT(table.len(), 100u);

    // The targets are the local id, an unrelated random id, a held contact (index 7 exists because
    // len > 100) and an id that differs from local at bit 0.
    std::vector<NodeId> targets = {local, NodeId::random(), table.all_nodes()[7].node_id, flip_bit(local, 0)};
    for (const NodeId& target : targets) {
        std::vector<NodeInfo> expected = table.all_nodes();
        // The reference ranking sorts every held contact with closer_to against the target;
        // stable_sort keeps all_nodes order among any pair that compares equal.
        std::stable_sort(expected.begin(), expected.end(), [&](const NodeInfo& a, const NodeInfo& b) {
            return a.node_id.closer_to(b.node_id, target) < 0;
        });
        // Counts around len test the cut-off: len - 1 drops the farthest contact, len and len + 1
        // both return every contact, and min keeps the expected prefix in range.
        for (std::size_t count : {std::size_t{1}, std::size_t{20}, table.len() - 1, table.len(), table.len() + 1}) {
            SCOPED_TRACE(count);
            std::vector<NodeInfo> want(expected.begin(),
                                       expected.begin() + static_cast<std::ptrdiff_t>(std::min(count, expected.size())));
            EXPECT_EQ(table.find_closest(target, count), want);
        }
    }
}

TEST(KBucketStaleNodes, ReportsEntriesOlderThanMaxAge) {
    const MonoTime t0 = MonoTime{} + 1000h;
    const NodeId local{};
    // The bucket accepts ids whose first differing bits are 0, 1 and 2, so a lone KBucket does no
    // prefix check of its own.
    KBucket bucket(20);
    const NodeId old_id = flip_bit(local, 0), mid_id = flip_bit(local, 1), new_id = flip_bit(local, 2);
    ASSERT_TRUE(bucket.add_or_update(contact(old_id), t0).ok());
    ASSERT_TRUE(bucket.add_or_update(contact(mid_id), t0 + 10s).ok());
    ASSERT_TRUE(bucket.add_or_update(contact(new_id), t0 + 20s).ok());

    struct Case {
        const char* name;
        std::chrono::nanoseconds max_age;
        MonoTime now;
        std::vector<NodeId> stale;
    };
    // An entry is stale only when now - last_seen exceeds max_age strictly. At t0 + 20s the ages
    // are 20s, 10s and 0s. With max_age 0 the first two are stale; with 10s only old_id's 20s
    // exceeds it; with 1h none are. With now = t0, the later entries lie ahead of now.
    const Case cases[] = {
        {"zero age takes every entry older than now", 0s, t0 + 20s, {old_id, mid_id}},
        {"an age equal to max_age is not stale", 10s, t0 + 20s, {old_id}},
        {"longer than every age", 1h, t0 + 20s, {}},
        {"last_seen ahead of now counts as age zero", 0s, t0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bucket.stale_nodes(c.max_age, c.now), c.stale);
    }

    // A renewal makes the entry fresh again without moving it.
    ASSERT_TRUE(bucket.add_or_update(contact(old_id, 7), t0 + 20s).ok());
    // Renewed at t0 + 20s, old_id has age 0 and drops out, so mid_id alone remains. The bucket
    // order and old_id's first address, addr(1), stay unchanged even though the renewal carried
    // port 7.
    EXPECT_EQ(bucket.stale_nodes(0s, t0 + 20s), std::vector<NodeId>{mid_id});
    EXPECT_EQ(ids_of(bucket.nodes()), (std::vector<NodeId>{old_id, mid_id, new_id}));
    EXPECT_EQ(bucket.nodes()[0].addr, addr(1));

    // With the real clock, a contact just added is not older than an hour.
    KBucket live(20);
    // Without a time argument, add_or_update and stale_nodes read the monotonic clock.
    ASSERT_TRUE(live.add_or_update(contact(old_id)).ok());
    EXPECT_TRUE(live.stale_nodes(1h).empty());
}

TEST(KBucket, HoldsAtMostK) {
    // With k = 2 the third distinct contact is refused and the two held stay; k = 0 refuses even
    // the first.
    KBucket bucket(2);
    EXPECT_TRUE(bucket.add_or_update(contact(flip_bit(NodeId{}, 1))).ok());
    EXPECT_TRUE(bucket.add_or_update(contact(flip_bit(NodeId{}, 2))).ok());
    EXPECT_FALSE(bucket.add_or_update(contact(flip_bit(NodeId{}, 3))).ok());
    EXPECT_EQ(bucket.nodes().size(), 2u);
    KBucket none(0);
    EXPECT_FALSE(none.add_or_update(contact(NodeId{})).ok());
}

TEST(SharedRoutingTable, HandlesShareOneTableAcrossThreads) {
    const NodeId local = NodeId::from_member_id(3);
    // in_place builds the table inside the handle. Copying the handle gives a second way into that
    // same table, as the final len of 40 read through other shows.
    SharedRoutingTable shared(std::in_place, local);
    SharedRoutingTable other = shared;

    std::vector<std::thread> writers;
    for (std::size_t t = 0; t < 4; ++t) {
        // Each thread writes 10 contacts into its own bucket, 10 + t, so the 40 ids never collide
        // and no bucket fills. Writes go through write() and reads through read() on the other
        // handle, interleaved across four threads.
        writers.emplace_back([&, t] {
            for (std::uint8_t n = 0; n < 10; ++n) {
                auto r = shared.write()->add_or_update(contact(in_bucket(local, 10 + t, n)));
                EXPECT_TRUE(r.ok());
                (void)other.read()->len();
            }
        });
    }
    for (std::thread& w : writers) w.join();
    // 40 = 4 threads × 10 contacts; a lost write would show up as a smaller len.
    EXPECT_EQ(other.read()->len(), 40u);
    EXPECT_EQ(other.read()->local_id(), local);
}

}  // namespace
}  // namespace kiv_dht
