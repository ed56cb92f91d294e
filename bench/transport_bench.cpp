// The transport's hot paths, each beside the raw primitive it stands on:
//   handshake            vs 8 x X25519 scalar multiplication
//   channel encrypt+decrypt of 1,400 bytes vs raw ChaCha20-Poly1305 IETF
//   one loopback data datagram vs raw sendto + recvfrom of the same size, and
//                        vs the real limit: the same raw socket pair plus raw
//                        ChaCha20-Poly1305 IETF encryption and decryption of
//                        the same bytes (BM_LoopbackDatagramOverRawLimit
//                        alternates the two in every iteration and reports
//                        their ratio)

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <sodium.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "kiv_base/random.h"
#include "kiv_p2p/p2pmanager.h"
#include "kiv_p2p/session.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using kiv_p2p::ChannelType;
using kiv_p2p::P2PManager;
using kiv_p2p::PeerSession;

// Plaintext size used by every benchmark here; the ciphertext buffers are kFrame + 16 to hold the
// Poly1305 tag.
constexpr std::size_t kFrame = 1400;

// Port 0 lets the kernel pick a free port when the endpoint binds; the parse result is
// dereferenced unchecked.
kiv_base::SocketAddr loopback() { return *kiv_base::SocketAddr::parse("127.0.0.1:0"); }

// Two endpoints on loopback whose session (a's id) has finished its handshake.
struct EstablishedPair {
    P2PManager a;
    P2PManager b;
    // Session id returned by a.connect, used by a to send on the established session.
    std::uint64_t id;
};

// Connect sends handshake message 1, and the three recv_timeout calls each take one incoming
// message in turn: message 1 at b, message 2 at a, message 3 at b. Their results are discarded, so
// a handshake that did not finish only shows later, as a failed send or receive in the benchmark
// that uses the pair.
EstablishedPair established_pair() {
    auto a = *P2PManager::create(loopback(), kiv_noise::generate_keypair());
    auto b = *P2PManager::create(loopback(), kiv_noise::generate_keypair());
    const auto id = *a.connect(*b.local_addr());
    (void)b.recv_timeout(std::chrono::seconds(1));
    (void)a.recv_timeout(std::chrono::seconds(1));
    (void)b.recv_timeout(std::chrono::seconds(1));
    return {std::move(a), std::move(b), id};
}

// Both key pairs are made once, outside the timed loop, so key generation is not measured. Each
// iteration builds fresh initiator and responder sessions (id 1, same address) and runs all three
// messages in memory, with no socket involved.
void BM_Handshake(benchmark::State& state) {
    const auto ka = kiv_noise::generate_keypair();
    const auto kb = kiv_noise::generate_keypair();
    const auto addr = loopback();
    for (auto _ : state) {
        auto init = *PeerSession::new_initiator(1, addr, ka);
        auto resp = *PeerSession::new_responder(1, addr, kb);
        // Initiator writes message 1; the responder's read returns message 2, the initiator's read
        // of it returns message 3, and the responder's read of message 3 produces no reply but
        // completes the handshake.
        auto m1 = init.write_handshake_message();
        auto m2 = resp.read_handshake_message(*m1);
        auto m3 = init.read_handshake_message(**m2);
        auto done = resp.read_handshake_message(**m3);
        if (!done.ok() || !resp.is_established()) state.SkipWithError("handshake failed");
        benchmark::DoNotOptimize(resp);
    }
}
BENCHMARK(BM_Handshake);

// Raw counterpart of one handshake: eight X25519 scalar multiplications per iteration. pk is
// derived from a random scalar through crypto_scalarmult_base, so it is a valid public key, and sk
// stays fixed across iterations.
void BM_X25519_Times8(benchmark::State& state) {
    kiv_base::init_crypto();
    std::array<std::uint8_t, 32> sk, pk, out;
    randombytes_buf(sk.data(), sk.size());
    std::array<std::uint8_t, 32> other;
    randombytes_buf(other.data(), other.size());
    crypto_scalarmult_base(pk.data(), other.data());
    for (auto _ : state) {
        for (int i = 0; i < 8; ++i) {
            // Libsodium returns nonzero when the shared result is all zero, which is reported
            // rather than ignored.
            if (crypto_scalarmult(out.data(), sk.data(), pk.data()) != 0) state.SkipWithError("scalarmult");
            benchmark::DoNotOptimize(out);
        }
    }
}
BENCHMARK(BM_X25519_Times8);

// The handshake runs once before the loop. Each iteration encrypts the frame on channel 1 under
// sequence seq and decrypts it on the responder with the same seq; incrementing seq gives every
// iteration a new nonce.
void BM_ChannelEncryptDecrypt1400(benchmark::State& state) {
    auto init = *PeerSession::new_initiator(1, loopback(), kiv_noise::generate_keypair());
    auto resp = *PeerSession::new_responder(1, loopback(), kiv_noise::generate_keypair());
    auto m2 = resp.read_handshake_message(*init.write_handshake_message());
    auto m3 = init.read_handshake_message(**m2);
    (void)resp.read_handshake_message(**m3);
    Bytes frame(kFrame, 0x42);
    std::uint64_t seq = 0;
    for (auto _ : state) {
        auto ct = init.encrypt_on_channel(1, seq, frame);
        auto pt = resp.decrypt_on_channel(1, seq, *ct);
        if (!pt.ok()) state.SkipWithError("decrypt failed");
        benchmark::DoNotOptimize(pt);
        ++seq;
    }
    // Counts the plaintext once per iteration, although each iteration both encrypts and decrypts
    // it.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFrame));
}
BENCHMARK(BM_ChannelEncryptDecrypt1400);

// The same work with libsodium alone: one key, no associated data, and a 12-byte nonce whose first
// 4 bytes stay zero and whose last 8 hold seq in host byte order.
void BM_RawChaChaPolyEncryptDecrypt1400(benchmark::State& state) {
    kiv_base::init_crypto();
    std::array<std::uint8_t, crypto_aead_chacha20poly1305_IETF_KEYBYTES> key;
    crypto_aead_chacha20poly1305_ietf_keygen(key.data());
    std::array<std::uint8_t, crypto_aead_chacha20poly1305_IETF_NPUBBYTES> nonce{};
    Bytes frame(kFrame, 0x42), ct(kFrame + 16), pt(kFrame);
    std::uint64_t seq = 0;
    for (auto _ : state) {
        std::memcpy(nonce.data() + 4, &seq, 8);
        unsigned long long clen = 0, mlen = 0;
        crypto_aead_chacha20poly1305_ietf_encrypt(ct.data(), &clen, frame.data(), frame.size(), nullptr, 0, nullptr,
                                                  nonce.data(), key.data());
        if (crypto_aead_chacha20poly1305_ietf_decrypt(pt.data(), &mlen, nullptr, ct.data(), clen, nullptr, 0,
                                                      nonce.data(), key.data()) != 0)
            state.SkipWithError("decrypt failed");
        benchmark::DoNotOptimize(pt);
        ++seq;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFrame));
}
BENCHMARK(BM_RawChaChaPolyEncryptDecrypt1400);

// Send and receive run on one thread, so the datagram is already queued when recv_timeout is
// called; the 1 s timeout only bounds a lost datagram.
void BM_LoopbackDatagram(benchmark::State& state) {
    auto [a, b, id] = established_pair();
    Bytes frame(kFrame, 0x42);
    for (auto _ : state) {
        if (!a.send_on_channel(id, ChannelType::BULK_DATA, frame).ok()) state.SkipWithError("send failed");
        auto m = b.recv_timeout(std::chrono::seconds(1));
        if (!m.ok() || !m->has_value()) state.SkipWithError("receive failed");
        benchmark::DoNotOptimize(m);
    }
}
BENCHMARK(BM_LoopbackDatagram);

// The same datagram size as above: 18-byte header, 1,400 bytes, 16-byte tag.
void BM_RawSendtoRecvfrom(benchmark::State& state) {
    // Only rx is bound; getsockname then writes the kernel-chosen port back into addr, which
    // becomes the send destination. tx gets an ephemeral port on its first sendto.
    int tx = ::socket(AF_INET, SOCK_DGRAM, 0);
    int rx = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(rx, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(rx, reinterpret_cast<sockaddr*>(&addr), &len);
    // 18 + 1400 + 16 = 1434 bytes out; the 1500-byte receive buffer holds the whole datagram.
    Bytes out(18 + kFrame + 16, 0x42), in(1500);
    for (auto _ : state) {
        if (::sendto(tx, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0)
            state.SkipWithError("sendto failed");
        sockaddr_storage from{};
        socklen_t flen = sizeof from;
        if (::recvfrom(rx, in.data(), in.size(), 0, reinterpret_cast<sockaddr*>(&from), &flen) < 0)
            state.SkipWithError("recvfrom failed");
        benchmark::DoNotOptimize(in);
    }
    ::close(tx);
    ::close(rx);
}
BENCHMARK(BM_RawSendtoRecvfrom);

// What any encrypted datagram of this size must cost: the 18-byte header and
// the 1,400 bytes encrypted (ChaCha20-Poly1305 IETF, the nonce built as the
// transport builds it, no associated data) into one buffer, sendto, recvfrom,
// then the tag checked and the bytes decrypted. Buffers are made once.
struct RawLimit {
    int tx = -1;
    int rx = -1;
    sockaddr_in addr{};
    std::array<std::uint8_t, crypto_aead_chacha20poly1305_IETF_KEYBYTES> key{};
    Bytes frame = Bytes(kFrame, 0x42);
    Bytes out = Bytes(18 + kFrame + 16);
    Bytes in = Bytes(1500);
    Bytes pt = Bytes(kFrame);
    // Sequence number for the next round; it advances only after a round succeeds.
    std::uint64_t seq = 0;

    // Sets up the same socket pair as BM_RawSendtoRecvfrom, plus one ChaCha20-Poly1305 key kept
    // for the object's lifetime.
    RawLimit() {
        kiv_base::init_crypto();
        crypto_aead_chacha20poly1305_ietf_keygen(key.data());
        tx = ::socket(AF_INET, SOCK_DGRAM, 0);
        rx = ::socket(AF_INET, SOCK_DGRAM, 0);
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(rx, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(rx, reinterpret_cast<sockaddr*>(&addr), &len);
    }
    ~RawLimit() {
        ::close(tx);
        ::close(rx);
    }
    RawLimit(const RawLimit&) = delete;
    RawLimit& operator=(const RawLimit&) = delete;

    // Packs the channel into the top byte and the low 56 bits of s below it, then writes that
    // little-endian into nonce bytes 4 to 11 after 4 zero bytes. Example: channel 1, s = 5 gives
    // 0x0100000000000005, so bytes 4 to 11 are 05 00 00 00 00 00 00 01. Bits of s above 56 are
    // dropped.
    static void make_nonce(std::uint8_t channel, std::uint64_t s, std::uint8_t* nonce) {
        const std::uint64_t n = (std::uint64_t{channel} << 56) | (s & ((std::uint64_t{1} << 56) - 1));
        std::memset(nonce, 0, 4);
        for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<std::uint8_t>(n >> (8 * i));
    }

    // One datagram there and back into plaintext; an error text or "".
    std::string round() {
        std::uint8_t nonce[crypto_aead_chacha20poly1305_IETF_NPUBBYTES];
        // Header layout: byte 0 is 1, bytes 1 to 8 hold 42 big-endian, byte 9 is the channel, and
        // bytes 10 to 17 hold seq big-endian.
        out[0] = 1;
        for (int i = 0; i < 8; ++i) out[1 + i] = static_cast<std::uint8_t>(std::uint64_t{42} >> (56 - 8 * i));
        out[9] = 1;
        for (int i = 0; i < 8; ++i) out[10 + i] = static_cast<std::uint8_t>(seq >> (56 - 8 * i));
        make_nonce(1, seq, nonce);
        unsigned long long clen = 0;
        // Ciphertext is written right after the header into the same buffer, so clen is 1416 and
        // the datagram is 18 + 1416 = 1434 bytes with no extra copy.
        crypto_aead_chacha20poly1305_ietf_encrypt(out.data() + 18, &clen, frame.data(), frame.size(), nullptr, 0,
                                                  nullptr, nonce, key.data());
        if (::sendto(tx, out.data(), 18 + clen, 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0)
            return "sendto failed";
        sockaddr_storage from{};
        socklen_t flen = sizeof from;
        const ssize_t n = ::recvfrom(rx, in.data(), in.size(), 0, reinterpret_cast<sockaddr*>(&from), &flen);
        // Anything other than the exact datagram size counts as failure, including a short read.
        if (n != static_cast<ssize_t>(18 + clen)) return "recvfrom failed";
        std::uint64_t got_seq = 0;
        // The receiving side rebuilds the nonce from the received channel byte and big-endian seq,
        // not from local state, as a receiver of a real datagram would have to.
        for (int i = 0; i < 8; ++i) got_seq = (got_seq << 8) | in[10 + i];
        make_nonce(in[9], got_seq, nonce);
        unsigned long long mlen = 0;
        if (crypto_aead_chacha20poly1305_ietf_decrypt(pt.data(), &mlen, nullptr, in.data() + 18,
                                                      static_cast<unsigned long long>(n - 18), nullptr, 0, nonce,
                                                      key.data()) != 0)
            return "decrypt failed";
        benchmark::DoNotOptimize(pt.data());
        ++seq;
        return {};
    }
};

// One full RawLimit round per iteration, timed by the library's own clock.
void BM_RawSendtoRecvfromChaChaPoly(benchmark::State& state) {
    RawLimit raw;
    for (auto _ : state) {
        if (auto e = raw.round(); !e.empty()) return state.SkipWithError(e.c_str());
    }
}
BENCHMARK(BM_RawSendtoRecvfromChaChaPoly);

using Clock = std::chrono::steady_clock;

// CPU time of the calling thread only, including its time spent in the kernel for the socket
// calls.
double thread_cpu_seconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The transport's datagram and the raw limit, both in every iteration, so
// drift of the machine falls on both alike; the iteration time is their sum,
// and the counters give each one's mean and the ratio transport / limit, of
// wall time ("ratio") and of the thread's CPU time ("cpu_ratio").
void BM_LoopbackDatagramOverRawLimit(benchmark::State& state) {
    // The established pair, the frame and the raw socket pair are all built before the loop, so
    // setup is excluded from both measurements.
    auto [a, b, id] = established_pair();
    Bytes frame(kFrame, 0x42);
    RawLimit raw;
    double transport_s = 0, raw_s = 0, transport_cpu = 0, raw_cpu = 0;
    for (auto _ : state) {
        // Each CPU-time window encloses its wall-time window, and no other work runs between a
        // section's clock reads.
        const double c0 = thread_cpu_seconds();
        const auto t0 = Clock::now();
        if (!a.send_on_channel(id, ChannelType::BULK_DATA, frame).ok()) return state.SkipWithError("send failed");
        auto m = b.recv_timeout(std::chrono::seconds(1));
        const auto t1 = Clock::now();
        const double c1 = thread_cpu_seconds();
        // Checked after the clocks are read, so the check itself stays out of the transport's
        // time.
        if (!m.ok() || !m->has_value()) return state.SkipWithError("receive failed");
        benchmark::DoNotOptimize(m);
        const double c2 = thread_cpu_seconds();
        const auto t2 = Clock::now();
        auto e = raw.round();
        const auto t3 = Clock::now();
        const double c3 = thread_cpu_seconds();
        if (!e.empty()) return state.SkipWithError(e.c_str());
        const double tt = std::chrono::duration<double>(t1 - t0).count();
        const double tr = std::chrono::duration<double>(t3 - t2).count();
        transport_s += tt;
        raw_s += tr;
        transport_cpu += c1 - c0;
        raw_cpu += c3 - c2;
        // With manual timing, the library's iteration time is the sum of the two sections only,
        // excluding the checks and DoNotOptimize in between.
        state.SetIterationTime(tt + tr);
    }
    // Means are per iteration in microseconds, and zero iterations or zero raw time yields 0
    // instead of a division by zero. Example: 12 ms of transport and 8 ms of raw over 1,000
    // iterations give transport_us 12, limit_us 8 and ratio 1.5.
    const double n = static_cast<double>(state.iterations());
    state.counters["transport_us"] = n > 0 ? transport_s / n * 1e6 : 0;
    state.counters["limit_us"] = n > 0 ? raw_s / n * 1e6 : 0;
    state.counters["ratio"] = raw_s > 0 ? transport_s / raw_s : 0;
    state.counters["cpu_ratio"] = raw_cpu > 0 ? transport_cpu / raw_cpu : 0;
}
BENCHMARK(BM_LoopbackDatagramOverRawLimit)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
