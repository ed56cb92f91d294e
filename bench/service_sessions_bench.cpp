// Memory of a service holding many established sessions: a bound service on
// IPv6 loopback accepts 10,000 (and 65,536, the default session cap)
// handshakes, each from a peer endpoint of its own (bound to a fresh port,
// dropped once its session is established), and the resident set is read
// before and after: the current one (VmRSS), its anonymous part (RssAnon) and
// the peak (VmHWM). Each size runs in a child process of its own, so that
// neither another benchmark nor the other size raises the peak or leaves
// freed memory behind for the next to reuse. Runs once, whatever
// --benchmark_repetitions says.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

#include <sys/wait.h>
#include <unistd.h>

#include "kiv_noise/keypair.h"
#include "kiv_node/network.h"
#include "kiv_node/node_identity.h"
#include "kiv_node/service.h"
#include "kiv_p2p/p2pmanager.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kiv_base::SocketAddr;


// A field of /proc/self/status in KiB (VmRSS: the current resident set;
// RssAnon: its anonymous part, the heap without the pages of code and
// libraries that the first handshakes fault in; VmHWM: the peak resident set,
// which unlike getrusage's ru_maxrss is never behind the current one); 0 when
// unreadable.
double status_kib(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == field) {
            double kib = 0;
            status >> kib;
            return kib;
        }
        status.ignore(1 << 16, '\n');
    }
    return 0;
}

struct Figures {
    double peak_before = 0, peak_after = 0, rss_before = 0, rss_after = 0, anon_before = 0, anon_after = 0;
    double seconds = 0;
    char error[120] = {};
};

// Binds a service and establishes n sessions with it; fills error on failure.
Figures hold_sessions(std::size_t n) {
    Figures f;
    auto fail = [&f](const std::string& text) {
        text.copy(f.error, sizeof f.error - 1);
        return f;
    };
    std::string pattern = (fs::temp_directory_path() / "kiv-sessions-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return fail("mkdtemp failed");
    const fs::path home = pattern;
    struct Cleanup {
        fs::path p;
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(p, ec);
        }
    } cleanup{home};

    const auto manifest = kiv_node::KivNetworkManifest::default_testnet();
    if (!kiv_node::init_node(home, manifest).ok()) return fail("init_node failed");
    auto bound = kiv_node::bind_node_service(home, manifest, *SocketAddr::parse("[::1]:0"));
    if (!bound) return fail(bound.error());
    kiv_node::NodeService& service = *bound;
    // One key pair for every peer: the sessions differ all the same, and no
    // key generation falls into the measured span.
    const auto peer_keys = kiv_noise::generate_keypair();

    f.rss_before = status_kib("VmRSS:");
    f.anon_before = status_kib("RssAnon:");
    f.peak_before = status_kib("VmHWM:");
    const auto started = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < n; ++i) {
        auto peer = kiv_p2p::P2PManager::create(*SocketAddr::parse("[::1]:0"), peer_keys);
        if (!peer) return fail(peer.error().to_string());
        auto id = peer->connect(service.udp_bind);
        if (!id) return fail(id.error().to_string());
        auto m1 = service.serve_one_kivskill_message(1s);
        auto m2 = peer->recv_timeout(1s);
        auto m3 = service.serve_one_kivskill_message(1s);
        if (!m1 || !m2 || !m3) return fail("handshake step failed");
        const kiv_p2p::PeerSession* s = service.p2p.session(*id);
        if (s == nullptr || !s->is_established()) return fail("session not established");
    }
    f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    f.rss_after = status_kib("VmRSS:");
    f.anon_after = status_kib("RssAnon:");
    f.peak_after = status_kib("VmHWM:");
    if (service.p2p.session_count() != n) return fail("session count differs");
    return f;
}

// hold_sessions(n) in a child process; its figures come back through a pipe.
Figures hold_sessions_in_child(std::size_t n) {
    Figures f;
    int fds[2];
    if (::pipe(fds) != 0) {
        std::string("pipe failed").copy(f.error, sizeof f.error - 1);
        return f;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const Figures child = hold_sessions(n);
        const bool written = ::write(fds[1], &child, sizeof child) == static_cast<ssize_t>(sizeof child);
        ::_exit(written ? 0 : 1);
    }
    ::close(fds[1]);
    const bool got = pid > 0 && ::read(fds[0], &f, sizeof f) == static_cast<ssize_t>(sizeof f);
    ::close(fds[0]);
    if (pid > 0) ::waitpid(pid, nullptr, 0);
    if (!got) std::string("no figures from the child process").copy(f.error, sizeof f.error - 1);
    return f;
}

void BM_ServiceHoldingSessions(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        const Figures f = hold_sessions_in_child(n);
        if (f.error[0] != 0) return state.SkipWithError(f.error);
        state.counters["sessions"] = static_cast<double>(n);
        state.counters["peak_rss_before_KiB"] = f.peak_before;
        state.counters["peak_rss_after_KiB"] = f.peak_after;
        state.counters["rss_before_KiB"] = f.rss_before;
        state.counters["rss_after_KiB"] = f.rss_after;
        state.counters["peak_bytes_per_session"] = (f.peak_after - f.peak_before) * 1024.0 / static_cast<double>(n);
        state.counters["rss_bytes_per_session"] = (f.rss_after - f.rss_before) * 1024.0 / static_cast<double>(n);
        state.counters["anon_bytes_per_session"] = (f.anon_after - f.anon_before) * 1024.0 / static_cast<double>(n);
        state.counters["handshakes_per_s"] = static_cast<double>(n) / f.seconds;
    }
}
BENCHMARK(BM_ServiceHoldingSessions)
    ->Arg(10000)
    ->Arg(65536)
    ->Iterations(1)
    ->Repetitions(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
