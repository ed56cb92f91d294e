/*
 * Keeps known contacts in fixed-capacity buckets, chosen by how many leading bits a contact's id
 * shares with the local id, and finds the stored contacts nearest a target by XOR distance.
 * Adding, removing and placing by id all go through bucket_index, so a contact is found in the
 * bucket it was added to. A full bucket refuses a newcomer with an error and evicts no one.
 * stale_nodes only reports ids; it removes nothing.
 */
#include "kiv_dht/routing.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "kiv_base/bytes.h"

namespace kiv_dht {

// The id match is checked before the capacity, so a contact already present is refreshed even in a
// bucket holding k_ entries. Only a new id can be refused.
kiv_base::Result<void, Error> KBucket::add_or_update(const NodeInfo& info, kiv_base::MonoTime now) {
    for (BucketEntry& entry : contacts_) {
        if (entry.info.node_id == info.node_id) {
            // Only the sighting is renewed: a contact's address is not
            // replaced by whoever claims its id later.
            entry.last_seen = now;
            return {};
        }
    }
    if (contacts_.size() >= k_) return kiv_base::err(Error::routing_table_full());
    contacts_.push_back(BucketEntry{info, now});
    return {};
}

std::optional<NodeInfo> KBucket::remove(const NodeId& id) {
    auto it = std::find_if(contacts_.begin(), contacts_.end(),
                           [&](const BucketEntry& entry) { return entry.info.node_id == id; });
    if (it == contacts_.end()) return std::nullopt;
    NodeInfo info = it->info;
    contacts_.erase(it);
    return info;
}

std::vector<NodeInfo> KBucket::nodes() const {
    std::vector<NodeInfo> out;
    out.reserve(contacts_.size());
    for (const BucketEntry& entry : contacts_) out.push_back(entry.info);
    return out;
}

std::vector<NodeId> KBucket::stale_nodes(kiv_base::MonoClock::duration max_age, kiv_base::MonoTime now) const {
    std::vector<NodeId> out;
    for (const BucketEntry& entry : contacts_) {
        // A last_seen at or after now counts as age zero, so the subtraction never goes negative.
        // The test is strict, so an entry exactly max_age old is not reported.
        auto age = entry.last_seen < now ? now - entry.last_seen : kiv_base::MonoClock::duration::zero();
        if (age > max_age) out.push_back(entry.info.node_id);
    }
    return out;
}

RoutingTable::RoutingTable(const NodeId& local_id) : buckets_(kBucketCount, KBucket(kBucketSize)), local_id_(local_id) {}

std::size_t RoutingTable::bucket_index(const NodeId& id) const {
    // An id whose first bit differs from the local id's goes to bucket 0. Every id sharing
    // kBucketCount - 1 or more leading bits lands in the last bucket.
    return std::min<std::size_t>(local_id_.common_prefix_len(id), kBucketCount - 1);
}

kiv_base::Result<void, Error> RoutingTable::add_or_update(const NodeInfo& info, kiv_base::MonoTime now) {
    // The local node is never stored; adding it reports success and leaves the buckets unchanged.
    if (info.node_id == local_id_) return {};
    return buckets_[bucket_index(info.node_id)].add_or_update(info, now);
}

std::optional<NodeInfo> RoutingTable::remove(const NodeId& id) { return buckets_[bucket_index(id)].remove(id); }

namespace {

// A contact's distance to the target as four big-endian 64-bit words (their
// lexicographic order is the order of the 256-bit number) and its place in
// all_nodes order, which breaks ties the way a stable sort would.
struct Ranked {
    std::array<std::uint64_t, 4> distance;
    std::uint32_t position;
    const NodeInfo* info;

    bool operator<(const Ranked& other) const {
        for (std::size_t i = 0; i < distance.size(); ++i)
            if (distance[i] != other.distance[i]) return distance[i] < other.distance[i];
        return position < other.position;
    }
};

std::array<std::uint64_t, 4> distance_words(const NodeId& a, const NodeId& b) {
    std::array<std::uint64_t, 4> words;
    for (std::size_t w = 0; w < words.size(); ++w)
        words[w] = kiv_base::load_big_endian<std::uint64_t>(&a.bytes[8 * w]) ^
                   kiv_base::load_big_endian<std::uint64_t>(&b.bytes[8 * w]);
    return words;
}

}  // namespace

std::vector<NodeInfo> RoutingTable::find_closest(const NodeId& target, std::size_t count) const {
    std::vector<Ranked> ranked;
    ranked.reserve(len());
    for (const KBucket& bucket : buckets_)
        for (const BucketEntry& entry : bucket.contacts())
            ranked.push_back(Ranked{distance_words(entry.info.node_id, target),
                                    static_cast<std::uint32_t>(ranked.size()), &entry.info});

    // Only the first count places need ordering; the result is that of a
    // stable sort of every contact cut to count.
    std::size_t keep = std::min(count, ranked.size());
    // Example: with five contacts and count 2, nth_element moves the two smallest keys to the
    // front in some order, and sort then orders only those two. The position field makes every key
    // distinct, so the result does not depend on how either algorithm breaks ties.
    if (keep < ranked.size()) std::nth_element(ranked.begin(), ranked.begin() + keep, ranked.end());
    std::sort(ranked.begin(), ranked.begin() + keep);

    std::vector<NodeInfo> out;
    out.reserve(keep);
    for (std::size_t i = 0; i < keep; ++i) out.push_back(*ranked[i].info);
    return out;
}

std::size_t RoutingTable::len() const {
    std::size_t n = 0;
    for (const KBucket& bucket : buckets_) n += bucket.contacts().size();
    return n;
}

bool RoutingTable::is_empty() const {
    return std::all_of(buckets_.begin(), buckets_.end(),
                       [](const KBucket& bucket) { return bucket.contacts().empty(); });
}

std::vector<NodeInfo> RoutingTable::all_nodes() const {
    std::vector<NodeInfo> out;
    out.reserve(len());
    for (const KBucket& bucket : buckets_)
        for (const BucketEntry& entry : bucket.contacts()) out.push_back(entry.info);
    return out;
}

}  // namespace kiv_dht
