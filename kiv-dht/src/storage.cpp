#include "kiv_dht/storage.h"

#include <array>
#include <atomic>
#include <cstring>
#include <memory>

#include <sodium.h>
#include <spdlog/logger.h>
#include <spdlog/spdlog.h>

#include "kiv_base/assert.h"
#include "kiv_base/random.h"

namespace kiv_dht {

namespace {

constexpr const char* kLogTarget = "kiv_dht::storage";

// What the store keeps for the whole process (its logger, its hash key) is
// made on first use and never destroyed, and published by one exchange with
// no lock: a store that a program-wide object makes or uses, before main or
// after it, finds them as every other store does. A function-local static
// would also wait for first use, but its guard is a lock that a fork on
// another thread can leave taken in the child. Two threads that make one at
// once keep the first.
template <typename T, typename Make>
const T& kept_for_the_process(std::atomic<const T*>& kept, Make make) {
    const T* found = kept.load(std::memory_order_acquire);
    if (found != nullptr) return *found;
    const T* made = new T(make());
    if (kept.compare_exchange_strong(found, made, std::memory_order_acq_rel)) return *made;
    delete made;
    return *found;
}

using Logger = std::shared_ptr<spdlog::logger>;
using HashSecret = std::array<std::uint8_t, crypto_shorthash_KEYBYTES>;

constinit std::atomic<const Logger*> kept_logger{nullptr};
constinit std::atomic<const HashSecret*> kept_hash_secret{nullptr};

// The store's logger has no sink: its events go nowhere unless the
// application finds it by name and attaches one.
spdlog::logger& storage_logger() {
    return *kept_for_the_process(kept_logger, [] {
        try {
            if (auto existing = spdlog::get(kLogTarget)) return existing;
            auto made = std::make_shared<spdlog::logger>(kLogTarget);
            made->set_level(spdlog::level::debug);
            spdlog::register_logger(made);
            return made;
        } catch (const spdlog::spdlog_ex&) {
            // Registered by someone else in the meantime.
            auto existing = spdlog::get(kLogTarget);
            KIV_ASSERT(existing != nullptr);
            return existing;
        }
    });
}

const HashSecret& hash_secret() {
    return kept_for_the_process(kept_hash_secret, [] {
        HashSecret key{};
        kiv_base::random_bytes(key);
        return key;
    });
}

kiv_base::MonoClock::duration age_at(kiv_base::MonoTime then, kiv_base::MonoTime now) {
    return then < now ? now - then : kiv_base::MonoClock::duration::zero();
}

}  // namespace

bool StoredValue::is_expired(kiv_base::MonoTime now) const { return age_at(stored_at, now) > ttl; }

std::size_t DhtStore::KeyHash::operator()(std::span<const std::uint8_t> key) const {
    std::array<std::uint8_t, crypto_shorthash_BYTES> out;
    crypto_shorthash(out.data(), key.data(), key.size(), hash_secret().data());
    std::uint64_t h;
    std::memcpy(&h, out.data(), sizeof h);
    return static_cast<std::size_t>(h);
}

DhtStore::DhtStore(std::size_t max_entries, Clock clock) : max_entries_(max_entries), clock_(std::move(clock)) {
    KIV_ASSERT(clock_ != nullptr);
    // Made now so that an application can attach a sink before the first
    // store.
    storage_logger();
}

kiv_base::Result<void, std::string> DhtStore::store(Bytes key, Bytes value, const NodeId& publisher) {
    cleanup_expired();
    if (entries_.size() >= max_entries_ && entries_.find(key) == entries_.end()) return kiv_base::err(std::string("Storage full"));
    const std::size_t key_len = key.size();
    const std::size_t value_len = value.size();
    entries_.insert_or_assign(std::move(key), StoredValue{std::move(value), clock_(), kValueTtl, publisher});
    storage_logger().debug("Stored value in DHT key_len={} value_len={}", key_len, value_len);
    return {};
}

std::optional<Bytes> DhtStore::get(std::span<const std::uint8_t> key) const {
    auto it = entries_.find(key);
    if (it == entries_.end() || it->second.is_expired(clock_())) return std::nullopt;
    return it->second.value;
}

std::vector<Bytes> DhtStore::keys() const {
    std::vector<Bytes> out;
    out.reserve(entries_.size());
    for (const auto& [key, entry] : entries_) out.push_back(key);
    return out;
}

void DhtStore::cleanup_expired() {
    std::erase_if(entries_, [this](const auto& item) { return item.second.is_expired(clock_()); });
}

}  // namespace kiv_dht
