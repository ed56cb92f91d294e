// One served kivskill frame beside the raw primitives it stands on, on IPv6
// loopback in the same run:
//   served: serve_one_kivskill_message receives the data datagram, decrypts
//           it, dispatches the frame (skill 1, action 2) and rewrites the
//           observation line
//   raw:    recvfrom of a datagram of the same size on a plain socket, plus
//           one atomic write of the same line into the same kind of directory
// Sending is outside the measured time in both (manual timing): the datagram
// is already queued when the clock starts. BM_ServedOverRaw alternates the two
// in every iteration, so drift of the machine falls on both alike, and reports
// their ratio of wall time as the counter "ratio", and of the thread's CPU time
// as "cpu_ratio" (the wall time of the atomic write includes the file system's
// waits, which can hide everything else on a busy disk).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <sys/socket.h>
#include <time.h>

#include "kiv_base/file.h"
#include "kiv_base/udp.h"
#include "kiv_noise/keypair.h"
#include "kiv_node/network.h"
#include "kiv_node/node_identity.h"
#include "kiv_node/service.h"
#include "kiv_node/skills.h"
#include "kiv_p2p/p2pmanager.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using kiv_base::SocketAddr;

const SocketAddr& loopback6() {
    static const SocketAddr addr = *SocketAddr::parse("[::1]:0");
    return addr;
}

class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "kiv-service-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// A bound service and a peer endpoint whose session to it is established.
struct ServedSetup {
    TempDir home;
    std::optional<kiv_node::NodeService> service;
    std::optional<kiv_p2p::P2PManager> peer;
    std::uint64_t session = 0;
    kiv_p2p::ChannelType channel = kiv_p2p::ChannelType::CONTROL;
    kiv_p2p::KivSkillFrame frame;
    std::size_t datagram_len = 0;
    std::string line;

    fs::path observation() const { return home.path() / "kivnode/status/runtime/last-kivskill-dispatch.txt"; }

    // Empty on success, else what went wrong.
    std::string setup() {
        const auto manifest = kiv_node::KivNetworkManifest::default_testnet();
        if (home.path().empty()) return "mkdtemp failed";
        if (auto r = kiv_node::init_node(home.path(), manifest); !r) return "init_node: " + r.error();
        auto bound = kiv_node::bind_node_service(home.path(), manifest, loopback6());
        if (!bound) return "bind_node_service: " + bound.error();
        service.emplace(std::move(*bound));
        auto made = kiv_p2p::P2PManager::create(loopback6(), kiv_noise::generate_keypair());
        if (!made) return "peer create: " + made.error().to_string();
        peer.emplace(std::move(*made));
        auto id = peer->connect(service->udp_bind);
        if (!id) return "connect: " + id.error().to_string();
        session = *id;
        // Message 1 at the service, message 2 at the peer (which answers with
        // message 3), message 3 at the service.
        if (auto r = service->serve_one_kivskill_message(1s); !r || r->has_value()) return "handshake message 1";
        if (auto r = peer->recv_timeout(1s); !r || r->has_value()) return "handshake message 2";
        if (auto r = service->serve_one_kivskill_message(1s); !r || r->has_value()) return "handshake message 3";
        if (!peer->session(session) || !peer->session(session)->is_established()) return "session not established";

        const kiv_node::KivSkillMessage message{"bench.topic", "small body", 2};
        auto ch = kiv_node::kivskill_channel_for(1, message.action_id);
        if (!ch) return ch.error();
        channel = *ch;
        auto f = kiv_node::kivskill_message_to_kivskill_frame(1, message);
        if (!f) return f.error();
        frame = std::move(*f);
        datagram_len = kiv_p2p::WireHeader::SIZE + frame.pack().size() + 16;

        // One frame served outside the measurement: creates the runtime
        // directory and gives the exact observation line.
        if (auto e = send(); !e.empty()) return e;
        if (auto e = serve(); !e.empty()) return e;
        auto text = kiv_base::read_file_text(observation());
        if (!text) return "read observation: " + text.error();
        line = std::move(*text);
        return {};
    }

    std::string send() {
        auto r = peer->send_kivskill_frame_on_channel(session, channel, frame);
        return r ? std::string() : "send: " + r.error().to_string();
    }

    std::string serve() {
        auto r = service->serve_one_kivskill_message(1s);
        if (!r) return "serve: " + r.error();
        if (!r->has_value()) return "serve: nothing dispatched";
        benchmark::DoNotOptimize(*r);
        return {};
    }
};

// Two plain sockets and a directory shaped like the service's runtime one.
struct RawSetup {
    TempDir home;
    std::optional<kiv_base::UdpSocket> tx;
    std::optional<kiv_base::UdpSocket> rx;
    SocketAddr rx_addr = loopback6();
    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> in = std::vector<std::uint8_t>(kiv_p2p::P2PManager::RECV_BUFFER_LEN);
    fs::path target;
    std::string line;

    std::string setup(std::size_t datagram_len, std::string observation_line) {
        if (home.path().empty()) return "mkdtemp failed";
        const fs::path dir = home.path() / "kivnode/status/runtime";
        if (auto r = kiv_base::create_dir_all(dir); !r) return "create dir: " + r.error();
        target = dir / "last-kivskill-dispatch.txt";
        line = std::move(observation_line);
        auto a = kiv_base::UdpSocket::bind(loopback6());
        auto b = kiv_base::UdpSocket::bind(loopback6());
        if (!a || !b) return "bind failed";
        tx.emplace(std::move(*a));
        rx.emplace(std::move(*b));
        auto addr = rx->local_addr();
        if (!addr) return "local_addr: " + addr.error().text;
        rx_addr = *addr;
        out.assign(datagram_len, 0x42);
        return {};
    }

    std::string send() {
        auto r = tx->send_to(out, rx_addr);
        return r ? std::string() : "send_to: " + r.error().text;
    }

    std::string receive_and_write() {
        sockaddr_storage from{};
        socklen_t len = sizeof from;
        ssize_t n = ::recvfrom(rx->fd(), in.data(), in.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n != static_cast<ssize_t>(out.size())) return "recvfrom failed";
        benchmark::DoNotOptimize(in.data());
        if (auto w = kiv_base::write_file_atomic(target, line); !w) return "write: " + w.error();
        return {};
    }
};

double seconds_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

double thread_cpu_seconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void BM_ServedFrame(benchmark::State& state) {
    ServedSetup served;
    if (auto e = served.setup(); !e.empty()) return state.SkipWithError(e.c_str());
    for (auto _ : state) {
        if (auto e = served.send(); !e.empty()) return state.SkipWithError(e.c_str());
        const auto t0 = Clock::now();
        auto e = served.serve();
        const auto t1 = Clock::now();
        if (!e.empty()) return state.SkipWithError(e.c_str());
        state.SetIterationTime(seconds_between(t0, t1));
    }
    state.counters["datagram_bytes"] = static_cast<double>(served.datagram_len);
}
BENCHMARK(BM_ServedFrame)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_RawRecvfromAndAtomicWrite(benchmark::State& state) {
    // The served setup gives the datagram size and the exact line.
    ServedSetup served;
    if (auto e = served.setup(); !e.empty()) return state.SkipWithError(e.c_str());
    RawSetup raw;
    if (auto e = raw.setup(served.datagram_len, served.line); !e.empty()) return state.SkipWithError(e.c_str());
    for (auto _ : state) {
        if (auto e = raw.send(); !e.empty()) return state.SkipWithError(e.c_str());
        const auto t0 = Clock::now();
        auto e = raw.receive_and_write();
        const auto t1 = Clock::now();
        if (!e.empty()) return state.SkipWithError(e.c_str());
        state.SetIterationTime(seconds_between(t0, t1));
    }
    state.counters["datagram_bytes"] = static_cast<double>(served.datagram_len);
}
BENCHMARK(BM_RawRecvfromAndAtomicWrite)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Both in every iteration; the iteration time is their sum, and the counters
// give each one's mean and the ratio served / raw.
void BM_ServedOverRaw(benchmark::State& state) {
    ServedSetup served;
    if (auto e = served.setup(); !e.empty()) return state.SkipWithError(e.c_str());
    RawSetup raw;
    if (auto e = raw.setup(served.datagram_len, served.line); !e.empty()) return state.SkipWithError(e.c_str());
    double served_s = 0;
    double raw_s = 0;
    double served_cpu = 0;
    double raw_cpu = 0;
    for (auto _ : state) {
        if (auto e = served.send(); !e.empty()) return state.SkipWithError(e.c_str());
        const double c0 = thread_cpu_seconds();
        const auto t0 = Clock::now();
        auto e1 = served.serve();
        const auto t1 = Clock::now();
        const double c1 = thread_cpu_seconds();
        if (auto e = raw.send(); !e.empty()) return state.SkipWithError(e.c_str());
        const double c2 = thread_cpu_seconds();
        const auto t2 = Clock::now();
        auto e2 = raw.receive_and_write();
        const auto t3 = Clock::now();
        const double c3 = thread_cpu_seconds();
        if (!e1.empty()) return state.SkipWithError(e1.c_str());
        if (!e2.empty()) return state.SkipWithError(e2.c_str());
        served_s += seconds_between(t0, t1);
        raw_s += seconds_between(t2, t3);
        served_cpu += c1 - c0;
        raw_cpu += c3 - c2;
        state.SetIterationTime(seconds_between(t0, t1) + seconds_between(t2, t3));
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["served_us"] = n > 0 ? served_s / n * 1e6 : 0;
    state.counters["raw_us"] = n > 0 ? raw_s / n * 1e6 : 0;
    state.counters["ratio"] = raw_s > 0 ? served_s / raw_s : 0;
    state.counters["served_cpu_us"] = n > 0 ? served_cpu / n * 1e6 : 0;
    state.counters["raw_cpu_us"] = n > 0 ? raw_cpu / n * 1e6 : 0;
    state.counters["cpu_ratio"] = raw_cpu > 0 ? served_cpu / raw_cpu : 0;
}
BENCHMARK(BM_ServedOverRaw)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Parts of the served path on their own, to show where its time goes.

void BM_PartDispatchFrame(benchmark::State& state) {
    auto frame = kiv_node::kivskill_message_to_kivskill_frame(1, {"bench.topic", "small body", 2});
    if (!frame) return state.SkipWithError(frame.error().c_str());
    for (auto _ : state) {
        auto r = kiv_node::dispatch_kivskill_frame(*frame, kiv_p2p::ChannelType::CONTROL);
        if (!r) return state.SkipWithError(r.error().c_str());
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_PartDispatchFrame);

// Built twice per dispatch: by the channel policy's skill lookup and by the
// skill instance.
void BM_PartSkillTable(benchmark::State& state) {
    for (auto _ : state) {
        auto table = kiv_node::kiv_node_kivskills();
        benchmark::DoNotOptimize(table);
    }
}
BENCHMARK(BM_PartSkillTable);

// The observation file's path as the service step derives it from the
// persist root.
void BM_PartObservationPath(benchmark::State& state) {
    const fs::path persist = fs::temp_directory_path() / "kiv-service-bench-XXXXXX/kivnode/persist";
    for (auto _ : state) {
        const fs::path dir = (persist.has_parent_path() ? persist.parent_path() : persist) / "status" / "runtime";
        fs::path file = dir / "last-kivskill-dispatch.txt";
        benchmark::DoNotOptimize(file);
    }
}
BENCHMARK(BM_PartObservationPath);

// The runtime directory's creation on every step, when it already exists.
void BM_PartCreateExistingDir(benchmark::State& state) {
    TempDir home;
    const fs::path dir = home.path() / "kivnode/status/runtime";
    if (!kiv_base::create_dir_all(dir)) return state.SkipWithError("create dir failed");
    for (auto _ : state) {
        auto r = kiv_base::create_dir_all(dir);
        if (!r) return state.SkipWithError(r.error().c_str());
    }
}
BENCHMARK(BM_PartCreateExistingDir);

}  // namespace
