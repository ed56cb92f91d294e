// DHT hot paths: node-id derivation (beside the raw SHA-256 it stands on) and
// find_closest over the fullest table the id space allows.

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>
#include <sodium.h>

#include "kiv_base/random.h"
#include "kiv_dht/node.h"
#include "kiv_dht/routing.h"

namespace {

using kiv_dht::NodeId;
using kiv_dht::NodeInfo;
using kiv_dht::RoutingTable;

// Every bucket filled as far as its share of the id space allows: buckets 0
// to 250 hold 20 contacts, bucket 251 + j only 2^(4 - j) (5,051 in all; the
// nominal 256 x 20 = 5,120 cannot be reached).
RoutingTable full_table(const NodeId& local) {
    RoutingTable table(local);
    for (std::size_t bucket = 0; bucket < RoutingTable::kBucketCount; ++bucket) {
        for (int tries = 0; tries < 400 && table.buckets()[bucket].contacts().size() < RoutingTable::kBucketSize;
             ++tries) {
            NodeId id = NodeId::random();
            // Keep local's first `bucket` bits, flip the next one.
            for (std::size_t bit = 0; bit <= bucket; ++bit) {
                std::uint8_t mask = static_cast<std::uint8_t>(0x80 >> (bit % 8));
                bool local_bit = local.bytes[bit / 8] & mask;
                bool want = bit == bucket ? !local_bit : local_bit;
                id.bytes[bit / 8] = want ? (id.bytes[bit / 8] | mask) : (id.bytes[bit / 8] & ~mask);
            }
            (void)table.add_or_update(NodeInfo{id, kiv_base::SocketAddr::v4({10, 0, 0, 1}, 7001), 0});
        }
    }
    return table;
}

void BM_FindClosest(benchmark::State& state) {
    const NodeId local = NodeId::random();
    const RoutingTable table = full_table(local);
    const std::size_t count = static_cast<std::size_t>(state.range(0));
    const NodeId target = NodeId::random();
    for (auto _ : state) benchmark::DoNotOptimize(table.find_closest(target, count));
    state.counters["contacts"] = static_cast<double>(table.len());
}
BENCHMARK(BM_FindClosest)->Arg(20)->Arg(5120);

// The textbook form, for comparison: copy every contact and stable-sort it.
void BM_FindClosestStableSortReference(benchmark::State& state) {
    const NodeId local = NodeId::random();
    const RoutingTable table = full_table(local);
    const std::size_t count = static_cast<std::size_t>(state.range(0));
    const NodeId target = NodeId::random();
    for (auto _ : state) {
        std::vector<NodeInfo> all = table.all_nodes();
        std::stable_sort(all.begin(), all.end(), [&](const NodeInfo& a, const NodeInfo& b) {
            return a.node_id.closer_to(b.node_id, target) < 0;
        });
        all.resize(std::min(count, all.size()));
        benchmark::DoNotOptimize(all);
    }
}
BENCHMARK(BM_FindClosestStableSortReference)->Arg(20)->Arg(5120);

void BM_FromMemberId(benchmark::State& state) {
    std::uint64_t member_id = 0x7fffffffffffffff;
    for (auto _ : state) {
        benchmark::DoNotOptimize(NodeId::from_member_id(member_id));
        --member_id;
    }
}
BENCHMARK(BM_FromMemberId);

void BM_RawSha256Of26Bytes(benchmark::State& state) {
    std::array<std::uint8_t, 26> message{};
    std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest{};
    for (auto _ : state) {
        crypto_hash_sha256(digest.data(), message.data(), message.size());
        benchmark::DoNotOptimize(digest);
        ++message[25];
    }
}
BENCHMARK(BM_RawSha256Of26Bytes);

void BM_CloserTo(benchmark::State& state) {
    const NodeId a = NodeId::random(), b = NodeId::random(), t = NodeId::random();
    for (auto _ : state) benchmark::DoNotOptimize(a.closer_to(b, t));
}
BENCHMARK(BM_CloserTo);

}  // namespace
