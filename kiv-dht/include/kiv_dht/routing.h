#pragma once
// The Kademlia routing table: 256 k-buckets of at most 20 contacts, indexed by
// the length of the prefix a contact's id shares with the local id. Contacts
// enter only through add_or_update and leave only through remove; nothing is
// evicted or expired.

#include <chrono>
#include <cstddef>
#include <optional>
#include <vector>

#include "kiv_base/clock.h"
#include "kiv_base/result.h"
#include "kiv_dht/error.h"
#include "kiv_dht/node.h"
#include "kiv_dht/shared.h"

namespace kiv_dht {

struct BucketEntry {
    NodeInfo info;
    // Set when the contact is inserted, renewed by every later add_or_update
    // of the same id.
    kiv_base::MonoTime last_seen;
};

class KBucket {
public:
    explicit KBucket(std::size_t k) : k_(k) {}

    // Renews last_seen of a known id (its stored address and tag stay as first
    // inserted, and so does its place); otherwise appends the contact at the
    // back, or fails with RoutingTableFull when the bucket holds k contacts.
    kiv_base::Result<void, Error> add_or_update(const NodeInfo& info) { return add_or_update(info, kiv_base::mono_now()); }
    kiv_base::Result<void, Error> add_or_update(const NodeInfo& info, kiv_base::MonoTime now);

    // Takes the contact out; the others keep their order.
    std::optional<NodeInfo> remove(const NodeId& id);

    // Copies, front (earliest inserted) to back.
    std::vector<NodeInfo> nodes() const;

    // Ids, front to back, of the contacts whose age (now - last_seen, zero if
    // last_seen lies ahead of now) is strictly greater than max_age.
    std::vector<NodeId> stale_nodes(kiv_base::MonoClock::duration max_age) const {
        return stale_nodes(max_age, kiv_base::mono_now());
    }
    std::vector<NodeId> stale_nodes(kiv_base::MonoClock::duration max_age, kiv_base::MonoTime now) const;

    // In insertion order. A vector rather than a deque: a deque allocates
    // when it is made, and most of the 256 buckets of a table stay empty.
    const std::vector<BucketEntry>& contacts() const { return contacts_; }
    std::size_t k() const { return k_; }

private:
    std::vector<BucketEntry> contacts_;
    std::size_t k_;
};

class RoutingTable {
public:
    static constexpr std::size_t kBucketCount = 256;
    static constexpr std::size_t kBucketSize = 20;

    explicit RoutingTable(const NodeId& local_id);

    // The common prefix length of local_id and id, capped at 255 (so the
    // local id itself maps to 255).
    std::size_t bucket_index(const NodeId& id) const;

    // The local id is accepted and not stored; any other contact goes to its
    // bucket (see KBucket::add_or_update).
    kiv_base::Result<void, Error> add_or_update(const NodeInfo& info) { return add_or_update(info, kiv_base::mono_now()); }
    kiv_base::Result<void, Error> add_or_update(const NodeInfo& info, kiv_base::MonoTime now);

    std::optional<NodeInfo> remove(const NodeId& id);

    // At most count contacts, closest to target first.
    std::vector<NodeInfo> find_closest(const NodeId& target, std::size_t count) const;

    std::size_t len() const;
    bool is_empty() const;
    // Bucket 0 to 255, each front to back.
    std::vector<NodeInfo> all_nodes() const;

    const NodeId& local_id() const { return local_id_; }
    const std::vector<KBucket>& buckets() const { return buckets_; }

private:
    std::vector<KBucket> buckets_;
    NodeId local_id_;
};

using SharedRoutingTable = Shared<RoutingTable>;

}  // namespace kiv_dht
