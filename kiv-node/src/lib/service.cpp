/*
 * Binds a node's UDP peer-to-peer endpoint under a validated home and carries its kivskill
 * traffic. bind_home is the shared start of bind_node_service and run_node: it checks the
 * transport policy, validates the home, loads the static key pair, clears leftover temporary
 * files, binds, and writes a marker naming the bound address. A NodeService then loops in
 * serve_one_kivskill_message, which receives and dispatches a frame. When the seed skill was
 * enabled at bind, it also stores presence advertisements, and it records the last message seen.
 * send_kivskill_message, which advertise_node_presence also uses, opens its own endpoint and
 * retries the send until the handshake completes or five seconds pass.
 */
#include "kiv_node/service.h"

#include <functional>

#include "kiv_base/clock.h"
#include "kiv_base/file.h"
#include "kiv_base/path.h"
#include "kiv_base/process.h"
#include "kiv_node/node_identity.h"
#include "kiv_node/paths.h"
#include "kiv_node/seed_registry.h"

namespace kiv_node {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kiv_base::err;
using kiv_base::ok;
using kiv_base::Result;
using kiv_base::SocketAddr;
using kiv_standard_persist::StandardPersist;
using kiv_standard_persist::StandardPersistLayout;

std::string format_p2p_error(const kiv_p2p::P2PError& error) { return "kiv-p2p failed: " + error.to_string(); }

namespace {

// How long each serve_forever step waits for a message before looping again.
constexpr auto kServeStep = 100ms;
// Receive window used to advance a pending handshake between send attempts.
constexpr auto kHandshakePump = 20ms;
// Total time send_kivskill_message allows for the handshake, measured on the monotonic clock.
constexpr auto kHandshakeDeadline = 5s;

// What binding and sending both need before they touch the network: the
// transport policy, a validated home and the node's static key pair.
struct BindPrerequisites {
    StandardPersistLayout layout;
    kiv_noise::Keypair keypair;
};

Result<BindPrerequisites, std::string> bind_prerequisites(const fs::path& home, const KivNetworkManifest& manifest) {
    // The transport policy is checked first, so a manifest it rejects fails before the home or key
    // files are touched.
    KIV_TRY(validate_kiv_transport_policy(manifest));
    auto layout = validate_home(home);
    if (!layout) return err(std::move(layout).error());
    auto record = load_node_p2p_static_keypair(*layout);
    if (!record) return err(std::move(record).error());
    // The stored key record is converted to the key pair form that P2PManager::create takes.
    return BindPrerequisites{std::move(*layout), p2p_static_keypair_to_snow(*record)};
}

// A home bound to its endpoint, with a marker file written in its status
// directory: what the service and run_node both start from.
struct BoundHome {
    StandardPersistLayout layout;
    kiv_p2p::P2PManager p2p;
    SocketAddr bound;
    fs::path marker;
};

// The binding steps in their order; the first failure ends it, and the
// endpoint (when made) is closed before its text is returned. The marker is
// `marker_name` in the status directory, holding marker_text(bound address);
// a failed write gives `write_failed` followed by the OS error.
Result<BoundHome, std::string> bind_home(const fs::path& home, const KivNetworkManifest& manifest,
                                         const SocketAddr& bind, std::string_view marker_name,
                                         std::string_view write_failed,
                                         const std::function<std::string(const SocketAddr&)>& marker_text) {
    auto pre = bind_prerequisites(home, manifest);
    if (!pre) return err(std::move(pre).error());
    // Before the first write: a process killed between creating a temporary
    // file and renaming it left the file behind, anywhere in the node tree,
    // and a restarted service may even have the killed one's process id.
    kiv_base::remove_stale_atomic_write_temps_below(kiv_node_root(home));
    auto p2p = kiv_p2p::P2PManager::create(bind, pre->keypair);
    if (!p2p) return err(format_p2p_error(p2p.error()));
    // The marker is built from the address the endpoint reports rather than the requested one.
    auto bound = p2p->local_addr();
    if (!bound) return err(format_p2p_error(bound.error()));
    const fs::path dir = pre->layout.kiv_node_dir();
    // The node directory is created if missing, before the marker is written into it.
    if (auto r = kiv_base::create_dir_all(dir); !r) return err("create kiv node dir failed: " + r.error());
    fs::path marker = dir / marker_name;
    if (auto w = kiv_base::write_file_atomic(marker, marker_text(*bound), std::nullopt, kiv_base::Durability::Volatile);
        !w) {
        return err(std::string(write_failed) + w.error());
    }
    return BoundHome{std::move(pre->layout), std::move(*p2p), *bound, std::move(marker)};
}

}  // namespace

Result<NodeService, std::string> bind_node_service(const fs::path& home, const KivNetworkManifest& manifest,
                                                   const SocketAddr& bind) {
    // For network n1 bound to address A, the marker reads running, network_id=n1, udp_bind=A,
    // p2p_udp_bind=A, the process id and transport=udp-only, one per line.
    auto bound = bind_home(home, manifest, bind, "kiv-node.service.running", "write node service marker failed: ",
                           [&manifest](const SocketAddr& addr) {
                               const std::string text = addr.to_string();
                               return "running\nnetwork_id=" + manifest.network_id + "\nudp_bind=" + text +
                                      "\np2p_udp_bind=" + text +
                                      "\npid=" + std::to_string(kiv_base::current_pid()) +
                                      "\ntransport=udp-only\n";
                           });
    if (!bound) return err(std::move(bound).error());
    const StandardPersistLayout& layout = bound->layout;
    return NodeService{manifest.network_id,
                       layout.root,
                       bound->marker,
                       kiv_node_kivskills(),
                       bound->bound,
                       bound->bound,
                       is_kiv_seed_skill_enabled_for_layout(layout),
                       std::move(bound->p2p),
                       layout.runtime / "last-kivskill-dispatch.txt"};
}

std::string NodeService::startup_summary() const {
    return "network_id = " + network_id + "\nudp_bind = " + udp_bind.to_string() +
           "\npersist = " + kiv_base::path_text(persist) + "\np2p_udp_bind = " + p2p_udp_bind.to_string() +
           "\nservice_marker = " + kiv_base::path_text(service_marker) +
           "\ntransport = udp-only\nkivskills = " + kivskill_summary(kivskills);
}

Result<std::optional<KivSkillDispatchResult>, std::string> NodeService::serve_one_kivskill_message(
    std::chrono::microseconds timeout) {
    using Nothing = std::optional<KivSkillDispatchResult>;
    auto received = p2p.recv_timeout(timeout);
    if (!received) return err(format_p2p_error(received.error()));
    // A timeout with no message is a normal empty result, not an error.
    if (!received->has_value()) return Nothing();
    const kiv_p2p::ReceivedMessage& message = **received;
    auto frame = message.as_kivskill_frame();
    if (!frame) return err("received kiv-p2p payload is not kivskill frame: " + frame.error().to_string());
    // The channel is derived from the received channel id and passed to dispatch together with the
    // frame.
    const auto channel = kiv_p2p::ChannelType::from_id(message.channel_id);
    auto dispatched = dispatch_kivskill_frame(*frame, channel);
    if (!dispatched) return err(std::move(dispatched).error());
    // Presence is stored only with the seed skill enabled and only for the presence skill's
    // advertise action. Even then, a message on another topic yields no record and no write.
    if (seed_skill_enabled && dispatched->kivskill_id == kNodePresenceSkillId &&
        dispatched->action_id == kNodePresenceAdvertiseActionId) {
        auto record = seed_presence_record_from_message(network_id, message.peer, dispatched->message);
        if (!record) return err(std::move(record).error());
        if (record->has_value()) {
            auto written = write_seed_presence_record(persist, **record);
            if (!written) return err(std::move(written).error());
        }
    }
    const std::string line = "kiv_p2p_kivskill remote=" + message.peer.to_string() +
                             " channel_id=" + std::to_string(message.channel_id) +
                             " channel=" + std::string(channel.name()) +
                             " kivskill_id=" + std::to_string(dispatched->kivskill_id) +
                             " action_id=" + std::to_string(dispatched->action_id) +
                             " router_actions=" + std::to_string(dispatched->router_actions.size()) + "\n";
    auto written = kiv_base::write_file_atomic(observation_file, line, std::nullopt, kiv_base::Durability::Volatile);
    // The runtime directory was validated at bind, so the common case costs
    // no look at it; only a write that failed asks whether someone removed it.
    if (!written && !kiv_base::is_dir(observation_file.parent_path())) {
        if (auto r = kiv_base::create_dir_all(observation_file.parent_path()); !r) {
            return err("create kivskill runtime observation dir failed: " + r.error());
        }
        written = kiv_base::write_file_atomic(observation_file, line, std::nullopt, kiv_base::Durability::Volatile);
    }
    if (!written) return err("write kivskill runtime observation failed: " + written.error());
    // The optional alias here carries the dispatch result rather than nothing.
    return Nothing(std::move(*dispatched));
}

std::string NodeService::serve_forever() {
    for (;;) {
        auto step = serve_one_kivskill_message(kServeStep);
        // The first error ends serving and its text is returned; there is no other way out of the
        // loop.
        if (!step) return std::move(step).error();
    }
}

Result<KivSkillSendReceipt, std::string> send_kivskill_message(const fs::path& home,
                                                               const KivNetworkManifest& manifest,
                                                               const SocketAddr& bind, const SocketAddr& target,
                                                               std::uint16_t kivskill_id, KivSkillMessage message) {
    auto pre = bind_prerequisites(home, manifest);
    if (!pre) return err(std::move(pre).error());
    // Unlike bind_home, sending writes no marker and clears no temporary files. It binds a fresh
    // endpoint with the node's own key just for this message.
    auto p2p = kiv_p2p::P2PManager::create(bind, pre->keypair);
    if (!p2p) return err(format_p2p_error(p2p.error()));
    // The channel and frame are built before connecting, so a message they reject fails without a
    // connection attempt.
    auto channel = kivskill_channel_for(kivskill_id, message.action_id);
    if (!channel) return err(std::move(channel).error());
    auto frame = kivskill_message_to_kivskill_frame(kivskill_id, message);
    if (!frame) return err(std::move(frame).error());
    auto session = p2p->connect(target);
    if (!session) return err(format_p2p_error(session.error()));
    // Example: a send refused as handshake-incomplete waits up to 20 ms for incoming traffic and
    // tries again, which allows about 250 attempts within the 5 s. Any other send error ends the
    // loop at once.
    const auto deadline = kiv_base::mono_now() + kHandshakeDeadline;
    for (;;) {
        auto sent = p2p->send_kivskill_frame_on_channel(*session, *channel, *frame);
        if (sent) {
            // The receipt reports the frame payload's byte count, the channel used, and the skill
            // and action ids.
            return KivSkillSendReceipt{target, frame->payload.size(), *channel, kivskill_id, message.action_id};
        }
        if (sent.error().kind() != kiv_p2p::P2PError::Kind::HandshakeNotComplete) {
            return err(format_p2p_error(sent.error()));
        }
        // The deadline is checked both before and after pumping. So no new 20 ms wait begins once
        // it has passed, and a deadline reached during the wait gives the timeout message instead
        // of the send error.
        if (kiv_base::mono_now() >= deadline) return err(format_p2p_error(sent.error()));
        // Lets the endpoint answer the peer's message 2 with message 3.
        auto pumped = p2p->recv_timeout(kHandshakePump);
        if (!pumped) return err(format_p2p_error(pumped.error()));
        if (kiv_base::mono_now() >= deadline) return err("kiv-p2p handshake with " + target.to_string() + " timed out");
    }
}

Result<KivSkillSendReceipt, std::string> advertise_node_presence(const fs::path& home,
                                                                 const KivNetworkManifest& manifest,
                                                                 const SocketAddr& bind, const SocketAddr& target,
                                                                 const std::optional<SocketAddr>& advertised) {
    // The home is validated here and again inside send_kivskill_message; this first pass is needed
    // to load the node UUID.
    auto layout = validate_home(home);
    if (!layout) return err(std::move(layout).error());
    auto uuid = load_node_uuid(*layout);
    if (!uuid) return err(std::move(uuid).error());
    // This time goes into the advertisement as observed_at_unix_ms.
    auto now = unix_time_ms();
    if (!now) return err(std::move(now).error());
    KivSkillMessage message{std::string(kPresenceAdvertiseTopic),
                            render_presence_advertisement(manifest, *uuid, advertised, *now),
                            kNodePresenceAdvertiseActionId};
    return send_kivskill_message(home, manifest, bind, target, kNodePresenceSkillId, std::move(message));
}

Result<std::string, std::string> run_node(const fs::path& home, const KivNetworkManifest& manifest,
                                          const SocketAddr& bind) {
    auto bound = bind_home(home, manifest, bind, "kiv-node.running", "write node running marker failed: ",
                           [](const SocketAddr&) { return std::string("running\n"); });
    if (!bound) return err(std::move(bound).error());
    // udp_bind shows the requested address while p2p_udp_bind shows the one the endpoint reported,
    // so the two lines can differ.
    return ok("network_id = " + manifest.network_id + "\nudp_bind = " + bind.to_string() +
              "\npersist = " + kiv_base::path_text(bound->layout.root) +
              "\np2p_udp_bind = " + bound->bound.to_string());
}

}  // namespace kiv_node
