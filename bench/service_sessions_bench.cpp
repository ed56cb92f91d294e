// Memory of a service holding many established sessions: a bound service on
// IPv6 loopback accepts 10,000 handshakes, each from a peer endpoint of its
// own (bound to a fresh port, dropped once its session is established), and
// the process's peak resident set size (getrusage ru_maxrss) is read before
// and after. Kept in an executable of its own so that no other benchmark
// raises the peak first. Runs once, whatever --benchmark_repetitions says.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

#include <sys/resource.h>

#include "kiv_noise/keypair.h"
#include "kiv_node/network.h"
#include "kiv_node/node_identity.h"
#include "kiv_node/service.h"
#include "kiv_p2p/p2pmanager.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kiv_base::SocketAddr;

constexpr std::size_t kSessions = 10000;

double peak_rss_kib() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss);  // KiB on Linux
}

// The current resident set (VmRSS), in KiB; 0 when unreadable.
double current_rss_kib() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            double kib = 0;
            status >> kib;
            return kib;
        }
        status.ignore(1 << 16, '\n');
    }
    return 0;
}

void BM_ServiceHolding10000Sessions(benchmark::State& state) {
    for (auto _ : state) {
        std::string pattern = (fs::temp_directory_path() / "kiv-sessions-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) return state.SkipWithError("mkdtemp failed");
        const fs::path home = pattern;
        struct Cleanup {
            fs::path p;
            ~Cleanup() {
                std::error_code ec;
                fs::remove_all(p, ec);
            }
        } cleanup{home};

        const auto manifest = kiv_node::KivNetworkManifest::default_testnet();
        if (!kiv_node::init_node(home, manifest).ok()) return state.SkipWithError("init_node failed");
        auto bound = kiv_node::bind_node_service(home, manifest, *SocketAddr::parse("[::1]:0"));
        if (!bound) return state.SkipWithError(bound.error().c_str());
        kiv_node::NodeService& service = *bound;
        // One key pair for every peer: the sessions differ all the same, and
        // no key generation falls into the measured span.
        const auto peer_keys = kiv_noise::generate_keypair();

        const double peak_before = peak_rss_kib();
        const double rss_before = current_rss_kib();
        const auto started = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < kSessions; ++i) {
            auto peer = kiv_p2p::P2PManager::create(*SocketAddr::parse("[::1]:0"), peer_keys);
            if (!peer) return state.SkipWithError(peer.error().to_string().c_str());
            auto id = peer->connect(service.udp_bind);
            if (!id) return state.SkipWithError(id.error().to_string().c_str());
            auto m1 = service.serve_one_kivskill_message(1s);
            auto m2 = peer->recv_timeout(1s);
            auto m3 = service.serve_one_kivskill_message(1s);
            if (!m1 || !m2 || !m3) return state.SkipWithError("handshake step failed");
            const kiv_p2p::PeerSession* s = service.p2p.session(*id);
            if (s == nullptr || !s->is_established()) return state.SkipWithError("session not established");
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const double peak_after = peak_rss_kib();
        const double rss_after = current_rss_kib();
        if (service.p2p.session_count() != kSessions) return state.SkipWithError("session count differs");

        state.counters["sessions"] = static_cast<double>(kSessions);
        state.counters["peak_rss_before_KiB"] = peak_before;
        state.counters["peak_rss_after_KiB"] = peak_after;
        state.counters["rss_before_KiB"] = rss_before;
        state.counters["rss_after_KiB"] = rss_after;
        state.counters["peak_bytes_per_session"] = (peak_after - peak_before) * 1024.0 / kSessions;
        state.counters["handshakes_per_s"] = static_cast<double>(kSessions) / seconds;
    }
}
BENCHMARK(BM_ServiceHolding10000Sessions)->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond);

}  // namespace
