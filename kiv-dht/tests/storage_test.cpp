/*
 * Tests DhtStore with a clock that the fixture steps by hand. The rules pinned are that values
 * expire once their age passes one day, a full store purges expired entries before refusing a new
 * key, a held key can always be replaced, and keys compare as raw bytes. It also checks that each
 * successful store logs one debug line. Separate cases check StoredValue::is_expired on its own
 * and show that copies of SharedDhtStore reach one store.
 */
#include "kiv_dht/storage.h"

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

namespace kiv_dht {
namespace {

using namespace std::chrono_literals;
using kiv_base::MonoTime;

Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Sorted so comparisons do not depend on the order in which keys() returns them.
std::vector<std::string> sorted_keys(const DhtStore& store) {
    std::vector<std::string> out;
    for (const Bytes& k : store.keys()) out.emplace_back(k.begin(), k.end());
    std::sort(out.begin(), out.end());
    return out;
}

// Drives the store's clock by hand.
class DhtStoreTest : public ::testing::Test {
protected:
    DhtStore make(std::size_t max_entries) {
        // The clock lambda captures this, so a store made here must not outlive the fixture. Each
        // call reads now_ as it stands, so moving now_ ages every entry at once.
        return DhtStore(max_entries, [this] { return now_; });
    }

    MonoTime now_ = MonoTime{} + 1000h;
    const NodeId publisher_ = NodeId::from_member_id(9);
};

TEST_F(DhtStoreTest, ValueLivesExactlyOneDay) {
    DhtStore store = make(10);
    ASSERT_TRUE(store.store(bytes("k"), bytes("v"), publisher_).ok());
    const MonoTime stored = now_;

    // 86400s is exactly the TTL: an age equal to it still reads, and one nanosecond more does not.
    now_ = stored + 86400s;
    EXPECT_EQ(store.get(bytes("k")), bytes("v"));

    now_ = stored + 86400s + 1ns;
    EXPECT_EQ(store.get(bytes("k")), std::nullopt);
    // Still held until a purge runs.
    EXPECT_EQ(sorted_keys(store), std::vector<std::string>{"k"});
    store.cleanup_expired();
    EXPECT_TRUE(store.keys().empty());
}

TEST_F(DhtStoreTest, StorePurgesExpiredEntriesFirst) {
    DhtStore store = make(2);
    ASSERT_TRUE(store.store(bytes("old"), bytes("1"), publisher_).ok());
    now_ += 12h;
    ASSERT_TRUE(store.store(bytes("young"), bytes("2"), publisher_).ok());

    // With capacity 2 and both entries young (ages 12h and 0), the purge frees nothing, so the
    // third key is refused with a plain string error and the store is unchanged.
    auto full = store.store(bytes("third"), bytes("3"), publisher_);
    ASSERT_FALSE(full.ok());
    EXPECT_EQ(full.error(), "Storage full");
    EXPECT_EQ(sorted_keys(store), (std::vector<std::string>{"old", "young"}));

    // Once "old" has expired the purge makes room, and removes only it.
    now_ += 12h + 1ns;
    // At 24h + 1ns, old's age exceeds the TTL while young's 12h + 1ns does not, so the purge run
    // inside store frees exactly one slot.
    ASSERT_TRUE(store.store(bytes("third"), bytes("3"), publisher_).ok());
    EXPECT_EQ(sorted_keys(store), (std::vector<std::string>{"third", "young"}));
}

TEST_F(DhtStoreTest, ReplacingAHeldKeySucceedsWhenFullAndRenewsItsLife) {
    DhtStore store = make(2);
    ASSERT_TRUE(store.store(bytes("a"), bytes("1"), publisher_).ok());
    ASSERT_TRUE(store.store(bytes("b"), bytes("2"), publisher_).ok());
    const MonoTime first = now_;

    now_ += 20h;
    // Replacing a held key needs no free slot and restarts its life at now_; the publisher may
    // differ from the first one.
    ASSERT_TRUE(store.store(bytes("a"), bytes("replaced"), NodeId::from_member_id(10)).ok());
    EXPECT_EQ(store.get(bytes("a")), bytes("replaced"));

    // At first + 1 day + 1s, b is past its TTL, while a, replaced 20h after first, is only 4h + 1s
    // old.
    now_ = first + 86400s + 1s;
    EXPECT_EQ(store.get(bytes("a")), bytes("replaced"));
    EXPECT_EQ(store.get(bytes("b")), std::nullopt);
}

TEST_F(DhtStoreTest, ZeroCapacityRefusesEveryStore) {
    DhtStore store = make(0);
    auto r = store.store(bytes("k"), bytes("v"), publisher_);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Storage full");
    EXPECT_TRUE(store.keys().empty());
}

TEST_F(DhtStoreTest, KeysAreComparedByteByByte) {
    DhtStore store = make(10);
    // A key with an embedded NUL, its one-byte prefix "a" and the empty key are three distinct
    // keys. "ab" matches none of them, so the NUL byte is not skipped.
    const Bytes with_nul = {'a', 0, 'b'};
    ASSERT_TRUE(store.store(with_nul, bytes("x"), publisher_).ok());
    ASSERT_TRUE(store.store(bytes("a"), bytes("y"), publisher_).ok());
    ASSERT_TRUE(store.store(Bytes{}, bytes("empty key"), publisher_).ok());
    EXPECT_EQ(store.get(with_nul), bytes("x"));
    EXPECT_EQ(store.get(bytes("a")), bytes("y"));
    EXPECT_EQ(store.get(Bytes{}), bytes("empty key"));
    EXPECT_EQ(store.get(bytes("ab")), std::nullopt);
    EXPECT_EQ(store.keys().size(), 3u);
}

TEST(StoredValueExpiry, AgeMustExceedTtl) {
    const MonoTime t0 = MonoTime{} + 1000h;
    // Aggregate order: value, stored time, TTL, publisher.
    StoredValue v{bytes("v"), t0, 86400s, NodeId{}};
    struct Case {
        const char* name;
        MonoTime now;
        bool expired;
    };
    // A value is expired only when now - stored_at exceeds the TTL; a stored time ahead of now
    // counts as not expired.
    const Case cases[] = {
        {"just stored", t0, false},
        {"age equals ttl", t0 + 86400s, false},
        {"a moment later", t0 + 86400s + 1ns, true},
        {"stored_at ahead of now", t0 - 100h, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(v.is_expired(c.now), c.expired);
    }
    // is_expired() with no argument reads the real monotonic clock, so a value stored now with
    // kValueTtl is still fresh.
    StoredValue live{bytes("v"), kiv_base::mono_now(), DhtStore::kValueTtl, NodeId{}};
    EXPECT_FALSE(live.is_expired());
}

TEST(DhtStoreLogging, EmitsOneDebugEventPerSuccessfulStoreOnASinklessLogger) {
    DhtStore store(1);
    // By the time a store exists, spdlog's registry holds a logger under this name with no sinks
    // attached.
    auto logger = spdlog::get("kiv_dht::storage");
    ASSERT_NE(logger, nullptr);
    EXPECT_TRUE(logger->sinks().empty());

    std::ostringstream seen;
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(seen);
    // %n %l %v prints logger name, level and message, so the expected text holds nothing that
    // varies between runs.
    sink->set_pattern("%n %l %v");
    logger->sinks().push_back(sink);

    ASSERT_TRUE(store.store(bytes("key"), bytes("value"), NodeId{}).ok());
    // The second store replaces "key" with an empty value even at capacity 1. The refused "other"
    // logs nothing, so exactly two lines appear.
    ASSERT_TRUE(store.store(bytes("key"), Bytes{}, NodeId{}).ok());
    ASSERT_FALSE(store.store(bytes("other"), bytes("x"), NodeId{}).ok());
    // The sinks are removed again, so the shared logger is left sinkless for later tests.
    logger->sinks().clear();

    EXPECT_EQ(seen.str(),
              "kiv_dht::storage debug Stored value in DHT key_len=3 value_len=5\n"
              "kiv_dht::storage debug Stored value in DHT key_len=3 value_len=0\n");
}

TEST(SharedDhtStore, WritersAndReadersSeeOneStore) {
    // The store is built in place with max_entries 4; other is a copy of the handle and reads what
    // was written through shared.
    SharedDhtStore shared(std::in_place, std::size_t{4});
    SharedDhtStore other = shared;
    ASSERT_TRUE(shared.write()->store(bytes("k"), bytes("v"), NodeId{}).ok());
    EXPECT_EQ(other.read()->get(bytes("k")), bytes("v"));
    EXPECT_EQ(other.read()->max_entries(), 4u);
}

}  // namespace
}  // namespace kiv_dht
