#pragma once
// The bounded in-memory value store. Values live one day; expired entries are
// purged before every store, so a full store takes new keys again once old
// ones expire.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "kiv_base/clock.h"
#include "kiv_base/result.h"
#include "kiv_dht/node.h"
#include "kiv_dht/shared.h"

namespace kiv_dht {

using Bytes = std::vector<std::uint8_t>;

struct StoredValue {
    Bytes value;
    kiv_base::MonoTime stored_at;
    kiv_base::MonoClock::duration ttl;
    // The node that published the value, as its caller named it; the store
    // keeps it and never reads it.
    NodeId publisher;

    // True when the age (now - stored_at, zero if stored_at lies ahead) is
    // strictly greater than ttl: a value exactly ttl old is still live.
    bool is_expired() const { return is_expired(kiv_base::mono_now()); }
    bool is_expired(kiv_base::MonoTime now) const;
};

class DhtStore {
public:
    // Where the store reads the monotonic clock (the real one unless a test
    // drives time by hand).
    using Clock = std::function<kiv_base::MonoTime()>;

    static constexpr std::chrono::seconds kValueTtl{86400};

    explicit DhtStore(std::size_t max_entries, Clock clock = kiv_base::mono_now);

    // Purges expired entries, then stores value under key (replacing whatever
    // key held) if key is already held or fewer than max_entries entries
    // remain; otherwise fails with "Storage full" and stores nothing.
    kiv_base::Result<void, std::string> store(Bytes key, Bytes value, const NodeId& publisher);

    // A copy of the live value under key; nothing when absent or expired (an
    // expired entry stays until the next purge).
    std::optional<Bytes> get(std::span<const std::uint8_t> key) const;

    // Copies of every key, expired ones not yet purged included, in no
    // particular order.
    std::vector<Bytes> keys() const;

    void cleanup_expired();

    std::size_t max_entries() const { return max_entries_; }

private:
    // Keyed with a secret drawn once per process, so that keys chosen by
    // peers cannot be aimed at one bucket of the map.
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(std::span<const std::uint8_t> key) const;
        std::size_t operator()(const Bytes& key) const { return (*this)(std::span<const std::uint8_t>(key)); }
    };
    struct KeyEqual {
        using is_transparent = void;
        bool operator()(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) const {
            return std::equal(a.begin(), a.end(), b.begin(), b.end());
        }
    };

    std::unordered_map<Bytes, StoredValue, KeyHash, KeyEqual> entries_;
    std::size_t max_entries_;
    Clock clock_;
};

using SharedDhtStore = Shared<DhtStore>;

}  // namespace kiv_dht
