/*
 * Tests the node service end to end over loopback UDP. Binding writes a running marker and a
 * startup summary. A peer completes its handshake by stepping both ends in turn, then sends
 * kivskill frames. The service writes an observation for each dispatched frame and, when the seed
 * skill was enabled before bind, also stores presence advertisements in the registry. Other tests
 * cover frames that end serve_forever and the failure paths of the one-shot send.
 */
#include "kiv_node/service.h"

#include <gtest/gtest.h>

#include "kiv_base/file.h"
#include "kiv_noise/keypair.h"
#include "kiv_node/node_identity.h"
#include "kiv_node/seed_registry.h"
#include "registry_test_home.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kiv_base::SocketAddr;
using kiv_node::KivNetworkManifest;
using kiv_node::KivSkillMessage;
using kiv_p2p::ChannelType;

class ServiceTest : public kiv_node::testing::TempHome {
protected:
    // Every test starts from an initialised node home; tests that need an uninitialised home use a
    // subdirectory that is never created.
    void SetUp() override {
        TempHome::SetUp();
        ASSERT_TRUE(kiv_node::init_node(home_, manifest_).ok());
    }

    // Port 0 lets the operating system choose the port, so tests read the real one back from
    // udp_bind.
    kiv_node::NodeService bind() {
        auto service = kiv_node::bind_node_service(home_, manifest_, *SocketAddr::parse("[::1]:0"));
        EXPECT_TRUE(service.ok()) << service.error();
        return std::move(*service);
    }

    // A peer endpoint with a session to the service, its handshake completed by
    // stepping both ends in turn.
    std::pair<kiv_p2p::P2PManager, std::uint64_t> connect_peer(kiv_node::NodeService& service) {
        auto peer = kiv_p2p::P2PManager::create(*SocketAddr::parse("[::1]:0"), kiv_noise::generate_keypair());
        EXPECT_TRUE(peer.ok());
        // connect sends the first handshake message. The three steps below must run in this order,
        // and serve_one returns no value while it is only handling handshake traffic.
        auto id = peer->connect(service.udp_bind);
        EXPECT_TRUE(id.ok());
        EXPECT_FALSE(service.serve_one_kivskill_message(1s)->has_value());  // message 1
        EXPECT_TRUE(peer->recv_timeout(1s).ok());                          // message 2, answers 3
        EXPECT_FALSE(service.serve_one_kivskill_message(1s)->has_value());  // message 3
        return {std::move(*peer), *id};
    }

    void send(kiv_p2p::P2PManager& peer, std::uint64_t id, std::uint16_t skill, const KivSkillMessage& m,
              ChannelType channel = ChannelType::CONTROL) {
        // The frame carries the skill id together with the message.
        auto frame = kiv_node::kivskill_message_to_kivskill_frame(skill, m);
        ASSERT_TRUE(frame.ok());
        ASSERT_TRUE(peer.send_kivskill_frame_on_channel(id, channel, *frame).ok());
    }

    // The fixed UUID makes the registry record path known in advance. Only the first occurrence of
    // the manifest's network id (the network_id line) is replaced, so every other line stays
    // valid.
    std::string advertisement(std::string_view network_id) {
        auto uuid = kiv_node::NodeUuidV7::parse("0190f5a27c3e7abc8def0123456789ab");
        std::string body = kiv_node::render_presence_advertisement(manifest_, *uuid, std::nullopt, 5);
        if (network_id != manifest_.network_id) {
            body.replace(body.find(manifest_.network_id), manifest_.network_id.size(), network_id);
        }
        return body;
    }

    fs::path observation() const { return home_ / "kivnode/status/runtime/last-kivskill-dispatch.txt"; }
    fs::path registry_record() const {
        return home_ / "kivnode/status/service-registry/kiv-testnet-001/node-presence/0190f5a27c3e7abc8def0123456789ab.json";
    }

    KivNetworkManifest manifest_ = KivNetworkManifest::default_testnet();
};

TEST_F(ServiceTest, BindWritesMarkerAndSummaryWithTheActualPort) {
    auto service = bind();
    // The marker and the summary show the port actually bound, never the 0 that was asked for.
    EXPECT_NE(service.udp_bind.port(), 0);
    std::string bound = service.udp_bind.to_string();
    std::string marker = read(home_ / "kivnode/status/kiv-node.service.running");
    EXPECT_EQ(marker, "running\nnetwork_id=kiv-testnet-001\nudp_bind=" + bound + "\np2p_udp_bind=" + bound +
                          "\npid=" + std::to_string(::getpid()) + "\ntransport=udp-only\n");
    EXPECT_EQ(service.startup_summary(),
              "network_id = kiv-testnet-001\nudp_bind = " + bound + "\npersist = " +
                  (home_ / "kivnode/persist").string() + "\np2p_udp_bind = " + bound +
                  "\nservice_marker = " + (home_ / "kivnode/status/kiv-node.service.running").string() +
                  "\ntransport = udp-only\nkivskills = 1:node-presence,2:peer-bootstrap,3:dht-lookup,"
                  "4:node-enrollment,5:runtime-upgrade-check,6:runtime-upgrade-apply,7:development-key-grant");
}

// Binding without a service: the running marker, and a summary whose
// udp_bind is the address asked for while p2p_udp_bind is the one bound.
TEST_F(ServiceTest, RunNodeBindsWritesItsMarkerAndSummarises) {
    auto summary = kiv_node::run_node(home_, manifest_, *SocketAddr::parse("[::1]:0"));
    ASSERT_TRUE(summary.ok()) << summary.error();
    const std::string head = "network_id = kiv-testnet-001\nudp_bind = [::1]:0\npersist = " +
                             (home_ / "kivnode/persist").string() + "\np2p_udp_bind = [::1]:";
    // rfind with position 0 tests for a prefix; the rest of the summary must be a real port, not
    // "0".
    ASSERT_EQ(summary->rfind(head, 0), 0u) << *summary;
    EXPECT_NE(summary->substr(head.size()), "0");
    EXPECT_EQ(read(home_ / "kivnode/status/kiv-node.running"), "running\n");
    // A home that was never initialised fails persist validation.
    auto missing = kiv_node::run_node(home_ / "never-made", manifest_, *SocketAddr::parse("[::1]:0"));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().rfind("standard KIV persist is incomplete or not running: ", 0), 0u);
}

TEST_F(ServiceTest, BindChecksPolicyBeforeTheHome) {
    // Changing the first seed to an IPv4 address makes the manifest fail the policy check, and
    // that failure is reported even though the home does not exist. With the default manifest, the
    // same home fails validation instead.
    KivNetworkManifest v4 = manifest_;
    v4.seeds[0].udp_addr = *SocketAddr::parse("192.0.2.1:7001");
    auto r = kiv_node::bind_node_service(home_ / "never-made", v4, *SocketAddr::parse("[::1]:0"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("KIV cloud", 0), 0u) << r.error();
    auto missing = kiv_node::bind_node_service(home_ / "never-made", manifest_, *SocketAddr::parse("[::1]:0"));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().rfind("standard KIV persist is incomplete or not running: ", 0), 0u);
}

TEST_F(ServiceTest, PresenceAdvertisementIsRecordedWhenSeedSkillEnabledAtBind) {
    ASSERT_TRUE(kiv_node::enable_kiv_seed_skill(home_).ok());
    auto service = bind();
    auto [peer, id] = connect_peer(service);
    // The record's observed address must equal the peer's own socket address, because it is taken
    // from the transport.
    SocketAddr peer_addr = *peer.local_addr();

    send(peer, id, 1, {"presence.advertise", advertisement("kiv-testnet-001"), 1});
    auto r = service.serve_one_kivskill_message(1s);
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_TRUE(r->has_value());
    EXPECT_EQ(read(observation()), "kiv_p2p_kivskill remote=" + peer_addr.to_string() +
                                       " channel_id=0 channel=CONTROL kivskill_id=1 action_id=1 router_actions=1\n");
    auto record = kiv_node::read_seed_presence_record(registry_record());
    ASSERT_TRUE(record.ok()) << record.error();
    EXPECT_EQ(record->observed_udp_addr, peer_addr);

    // Action 2, or another topic: observed, not recorded.
    fs::remove(registry_record());
    send(peer, id, 1, {"presence.advertise", advertisement("kiv-testnet-001"), 2});
    ASSERT_TRUE(service.serve_one_kivskill_message(1s)->has_value());
    EXPECT_NE(read(observation()).find("action_id=2"), std::string::npos);
    send(peer, id, 1, {"presence.advertise ", advertisement("kiv-testnet-001"), 1});
    ASSERT_TRUE(service.serve_one_kivskill_message(1s)->has_value());
    EXPECT_FALSE(fs::exists(registry_record()));
}

// Enablement is read only at bind, so enabling the skill afterwards has no effect on this running
// service.
TEST_F(ServiceTest, SeedSkillEnabledAfterBindDoesNotRecord) {
    auto service = bind();
    ASSERT_TRUE(kiv_node::enable_kiv_seed_skill(home_).ok());
    auto [peer, id] = connect_peer(service);
    send(peer, id, 1, {"presence.advertise", advertisement("kiv-testnet-001"), 1});
    ASSERT_TRUE(service.serve_one_kivskill_message(1s)->has_value());
    EXPECT_TRUE(fs::exists(observation()));
    EXPECT_FALSE(fs::exists(registry_record()));
}

// The runtime directory is checked at bind, not at every frame: one removed
// while the service runs comes back at the next frame; a file in its place
// ends the service with the creation failure.
TEST_F(ServiceTest, RuntimeDirectoryRemovedAfterBind) {
    const fs::path runtime = observation().parent_path();
    auto service = bind();
    auto [peer, id] = connect_peer(service);
    std::error_code ec;
    // The error_code overload keeps remove_all from throwing.
    fs::remove_all(runtime, ec);
    ASSERT_FALSE(fs::exists(runtime));
    send(peer, id, 1, {"t", "b", 2});
    auto r = service.serve_one_kivskill_message(1s);
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_TRUE(r->has_value());
    EXPECT_NE(read(observation()).find(" action_id=2 "), std::string::npos);

    fs::remove_all(runtime, ec);
    // A file in place of the runtime directory makes recreating it fail, and serve_forever returns
    // that failure as its result.
    ASSERT_TRUE(kiv_base::write_file_atomic(runtime, "not a directory").ok());
    send(peer, id, 1, {"t", "b", 2});
    EXPECT_EQ(service.serve_forever(), "create kivskill runtime observation dir failed: File exists (os error 17)");
}

// Each case binds a new service, since a fatal frame ends serve_forever. No observation or
// registry record may appear in any case, so these checks run before anything is written.
TEST_F(ServiceTest, FramesThatEndTheService) {
    ASSERT_TRUE(kiv_node::enable_kiv_seed_skill(home_).ok());
    struct Case {
        std::uint16_t skill;
        KivSkillMessage message;
        ChannelType channel;
        bool raw_empty;
        std::string error;
    };
    const Case cases[] = {
        {1, {"presence.advertise", advertisement("other-net"), 1}, ChannelType::CONTROL, false,
         "presence advertise network mismatch: expected kiv-testnet-001, got other-net"},
        {1, {"t", "b", 1}, ChannelType::MEDIA_VIDEO, false,
         "kivskill 1 action 1 requires CONTROL channel, got MEDIA_VIDEO"},
        {2, {"t", "b", 1}, ChannelType::CONTROL, false, "kivskill 2 has no bundled dispatcher in kiv node"},
        {1, {}, ChannelType::CONTROL, true,
         "received kiv-p2p payload is not kivskill frame: Wire format error: invalid kivskill_id varint"},
    };
    for (const Case& c : cases) {
        auto service = bind();
        auto [peer, id] = connect_peer(service);
        if (c.raw_empty) {
            ASSERT_TRUE(peer.send_on_channel(id, ChannelType::CONTROL, {}).ok());
        } else {
            send(peer, id, c.skill, c.message, c.channel);
        }
        EXPECT_EQ(service.serve_forever(), c.error);
        EXPECT_FALSE(fs::exists(observation())) << c.error;
        EXPECT_FALSE(fs::exists(registry_record())) << c.error;
    }
}

// Skill 5 has no action 2, so the send is rejected locally: the service sees nothing within 50 ms
// and holds no session.
TEST_F(ServiceTest, SendChecksTheSkillBeforeAnyDatagram) {
    auto service = bind();
    auto r = kiv_node::send_kivskill_message(home_, manifest_, *SocketAddr::parse("[::1]:0"), service.udp_bind, 5,
                                             {"t", "b", 2});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "kivskill 5 does not define action 2");
    EXPECT_FALSE(service.serve_one_kivskill_message(50ms)->has_value());
    EXPECT_EQ(service.p2p.session_count(), 0u);
}

TEST_F(ServiceTest, SendToNobodyTimesOut) {
    // A bound socket that never answers.
    auto silent = kiv_base::UdpSocket::bind(*SocketAddr::parse("[::1]:0"));
    ASSERT_TRUE(silent.ok());
    SocketAddr target = *silent->local_addr();
    auto started = kiv_base::mono_now();
    auto r = kiv_node::send_kivskill_message(home_, manifest_, *SocketAddr::parse("[::1]:0"), target, 1, {"t", "", 1});
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error() == "kiv-p2p handshake with " + target.to_string() + " timed out" ||
                r.error() == "kiv-p2p failed: Handshake not complete")
        << r.error();
    EXPECT_GE(kiv_base::mono_now() - started, 4900ms);
}

TEST_F(ServiceTest, SendBindConflictIsTransportError) {
    auto service = bind();
    // Binding the sender to the service's own address fails, and the error is reported as a
    // kiv-p2p transport failure.
    auto r = kiv_node::send_kivskill_message(home_, manifest_, service.udp_bind, service.udp_bind, 1, {"t", "", 1});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "kiv-p2p failed: IO error: Address already in use (os error 98)");
}

}  // namespace
