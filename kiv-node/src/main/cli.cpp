/*
 * Turns the program's argument vector into a Cli: the command word sits at index 1 (help when
 * absent), and the flag-value pairs after it are read into one shared Options record, whatever the
 * command. Once all options are read, the word selects a Command<K> specialization whose build
 * takes the values it needs and reports the first missing required one; the result is wrapped in
 * CommandKind. The same specializations supply each command's word for command_word and its usage
 * line, and the usage lines are gathered at compile time into kUsageLines. Option errors and
 * -h/--help among the options take effect before the command word is looked up.
 */
#include "cli.h"

#include <array>
#include <optional>
#include <utility>
#include <variant>

#include "kiv_base/integer.h"
#include "kiv_base/utf8.h"
#include "kiv_node/paths.h"

namespace kiv_node {

namespace fs = std::filesystem;
using kiv_base::err;
using kiv_base::ok;
using kiv_base::Result;
using kiv_base::SocketAddr;

namespace {

// One enumerator per flag; read_option switches over them all, so a new flag needs an enumerator,
// a kOptions row, an Options slot and a case.
enum class Opt {
    KivHome,
    Bind,
    Peer,
    LanPeer,
    Kivskill,
    Action,
    Topic,
    Body,
    AdvertisedUdpAddr,
    TimeoutMs,
    Skill,
    Manifest,
    NodeUuid,
    TimeResponse,
    InstallerSha256,
    RuntimeSha256,
    DevicePublicKey,
    PendingRecord,
    SeedNodeUuid,
    SeedObservedUnixMs,
    SeedSignature,
    NodeUuidTimeToleranceMs,
    KivInfoSeedTimeToleranceMs,
    FounderNodeUuid,
    DeclaredAtUnixMs,
    Capabilities,
    FounderSignature,
    DeclaredDevice,
    RequestingNodeUuid,
    Capability,
    TransportSession,
    SessionNodeUuid,
    RequestSignature,
    EncryptedSecretRef,
};

// Pairs a flag's exact spelling with its enumerator; read_option also receives the name as the
// flag text for its error messages.
struct OptionName {
    std::string_view name;
    Opt opt;
};

// Exact, case-sensitive spellings; find_option compares whole words, so a --flag=value form is not
// recognized.
constexpr OptionName kOptions[] = {
    {"--kiv-home", Opt::KivHome},
    {"--bind", Opt::Bind},
    {"--peer", Opt::Peer},
    {"--lan-peer", Opt::LanPeer},
    {"--kivskill", Opt::Kivskill},
    {"--action", Opt::Action},
    {"--topic", Opt::Topic},
    {"--body", Opt::Body},
    {"--advertised-udp-addr", Opt::AdvertisedUdpAddr},
    {"--timeout-ms", Opt::TimeoutMs},
    {"--skill", Opt::Skill},
    {"--manifest", Opt::Manifest},
    {"--node-uuid", Opt::NodeUuid},
    {"--time-response", Opt::TimeResponse},
    {"--installer-sha256", Opt::InstallerSha256},
    {"--runtime-sha256", Opt::RuntimeSha256},
    {"--device-public-key", Opt::DevicePublicKey},
    {"--pending-record", Opt::PendingRecord},
    {"--seed-node-uuid", Opt::SeedNodeUuid},
    {"--seed-observed-unix-ms", Opt::SeedObservedUnixMs},
    {"--seed-signature", Opt::SeedSignature},
    {"--node-uuid-time-tolerance-ms", Opt::NodeUuidTimeToleranceMs},
    {"--kiv-info-seed-time-tolerance-ms", Opt::KivInfoSeedTimeToleranceMs},
    {"--founder-node-uuid", Opt::FounderNodeUuid},
    {"--declared-at-unix-ms", Opt::DeclaredAtUnixMs},
    {"--capabilities", Opt::Capabilities},
    {"--founder-signature", Opt::FounderSignature},
    {"--declared-device", Opt::DeclaredDevice},
    {"--requesting-node-uuid", Opt::RequestingNodeUuid},
    {"--capability", Opt::Capability},
    {"--transport-session", Opt::TransportSession},
    {"--session-node-uuid", Opt::SessionNodeUuid},
    {"--request-signature", Opt::RequestSignature},
    {"--encrypted-secret-ref", Opt::EncryptedSecretRef},
};

// Linear search; nullptr means the word is not a flag, and Cli::parse then tries it as
// skill-enable's bare word or refuses it.
const OptionName* find_option(std::string_view word) {
    for (const auto& o : kOptions)
        if (o.name == word) return &o;
    return nullptr;
}

// Every option slot. An empty optional means the option was not given; the
// four options with a default hold it from the start.
struct Options {
    std::optional<fs::path> kiv_home;
    // Not optional because Cli::parse sets it to default_ipv6_udp_bind() before reading options,
    // and --bind then overwrites it.
    SocketAddr bind;
    std::optional<SocketAddr> peer;
    // Each --lan-peer appends one entry; with none given, the list is empty.
    std::vector<PeerAdvertisement> lan_peers;
    std::optional<std::uint16_t> kivskill_id;
    std::optional<std::uint16_t> action_id;
    std::optional<std::string> topic;
    std::optional<std::string> body;
    std::optional<SocketAddr> advertised_udp_addr;
    // Without --timeout-ms this stays 5000 ms; serve-once receives it.
    std::uint64_t timeout_ms = 5000;
    // Set by --skill or by the bare word of skill-enable.
    std::optional<std::string> skill;
    std::optional<fs::path> manifest;
    std::optional<NodeUuidV7> node_uuid;
    std::optional<fs::path> time_response;
    std::optional<std::string> installer_sha256;
    std::optional<std::string> runtime_sha256;
    std::optional<std::string> device_public_key;
    std::optional<fs::path> pending_record;
    std::optional<NodeUuidV7> seed_node_uuid;
    std::optional<std::uint64_t> seed_observed_unix_ms;
    std::optional<std::string> seed_signature;
    // 300000 ms, five minutes, unless overridden; enrollment-evaluate receives both tolerances.
    std::uint64_t node_uuid_time_tolerance_ms = 300000;
    std::uint64_t kiv_info_seed_time_tolerance_ms = 300000;
    std::optional<NodeUuidV7> founder_node_uuid;
    std::optional<std::uint64_t> declared_at_unix_ms;
    // The whole list comes from one --capabilities value; a later --capabilities replaces it.
    std::optional<std::vector<SecretCapability>> capabilities;
    std::optional<std::string> founder_signature;
    std::optional<fs::path> declared_device;
    std::optional<NodeUuidV7> requesting_node_uuid;
    std::optional<SecretCapability> capability;
    std::optional<std::string> transport_session;
    std::optional<NodeUuidV7> session_node_uuid;
    std::optional<std::string> request_signature;
    std::optional<std::string> encrypted_secret_ref;
};

// Puts the flag-specific prefix before the parser's own reason, e.g. "invalid --peer UDP address:
// " followed by that reason.
Result<SocketAddr, std::string> parse_socket_addr(std::string_view text, std::string_view prefix) {
    auto addr = SocketAddr::parse(text);
    if (!addr) return err(std::string(prefix) + addr.error());
    return std::move(*addr);
}

// "UDP_ADDR[,NETWORK_ID[,MANIFEST_HASH]]"; pieces are kept untrimmed and
// anything after the third is ignored.
Result<PeerAdvertisement, std::string> parse_lan_peer(std::string_view text) {
    // Splits on every comma and keeps empty pieces, so "ADDR,,HASH" gives an empty network id and
    // the manifest hash HASH.
    std::vector<std::string_view> pieces;
    for (std::size_t start = 0;;) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            break;
        }
        pieces.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    // pieces always holds at least one element, because the loop pushes the tail even for empty
    // text, so pieces[0] exists.
    auto addr = parse_socket_addr(pieces[0], "invalid LAN peer UDP address: ");
    if (!addr) return err(std::move(addr).error());
    PeerAdvertisement peer;
    // Missing pieces take the testnet defaults: "ADDR" alone gets both defaults, and "ADDR,NET"
    // keeps NET with the default hash.
    peer.network_id = pieces.size() > 1 ? std::string(pieces[1]) : std::string(kDefaultTestnetNetworkId);
    peer.manifest_hash = pieces.size() > 2 ? std::string(pieces[2]) : std::string(kDefaultTestnetManifestHash);
    peer.udp_addr = *addr;
    return peer;
}

// Reads the value of the option at `i` (the value sits at i + 1) into its
// slot; the last value given wins, except --lan-peer, which appends.
Result<void, std::string> read_option(Options& o, Opt opt, std::string_view flag, const std::vector<std::string>& args,
                                      std::size_t i) {
    // Each helper fails with the required_* text when no argument follows the flag, as with a
    // trailing --topic.
    const std::size_t v = i + 1;
    // Paths are stored as given, with no text conversion; see required_path.
    auto path = [&](std::optional<fs::path>& slot) -> Result<void, std::string> {
        auto p = required_path(args, v, flag);
        if (!p) return err(std::move(p).error());
        slot = std::move(*p);
        return {};
    };
    auto text = [&](std::optional<std::string>& slot) -> Result<void, std::string> {
        auto t = required_string(args, v, flag);
        if (!t) return err(std::move(t).error());
        slot = std::move(*t);
        return {};
    };
    // Values above the u16 range are refused by parse_u16_flag before anything is stored.
    auto u16 = [&](std::optional<std::uint16_t>& slot) -> Result<void, std::string> {
        auto t = required_string(args, v, flag);
        if (!t) return err(std::move(t).error());
        auto n = parse_u16_flag(*t, flag);
        if (!n) return err(std::move(n).error());
        slot = *n;
        return {};
    };
    // Generic over the slot type because it fills both the optional<uint64_t> slots and the plain
    // uint64_t slots that hold defaults.
    auto u64 = [&](auto& slot) -> Result<void, std::string> {
        auto t = required_string(args, v, flag);
        if (!t) return err(std::move(t).error());
        auto n = parse_u64_flag(*t, flag);
        if (!n) return err(std::move(n).error());
        slot = *n;
        return {};
    };
    // Ids are parsed here, so commands receive NodeUuidV7 values and never raw text.
    auto uuid = [&](std::optional<NodeUuidV7>& slot) -> Result<void, std::string> {
        auto t = required_string(args, v, flag);
        if (!t) return err(std::move(t).error());
        auto id = parse_node_uuid_flag(*t, flag);
        if (!id) return err(std::move(id).error());
        slot = *id;
        return {};
    };
    // Generic for the same reason: bind is a plain SocketAddr, while peer and advertised_udp_addr
    // are optional.
    auto addr = [&](auto& slot, std::string_view prefix) -> Result<void, std::string> {
        auto t = required_string(args, v, flag);
        if (!t) return err(std::move(t).error());
        auto a = parse_socket_addr(*t, prefix);
        if (!a) return err(std::move(a).error());
        slot = *a;
        return {};
    };

    switch (opt) {
        case Opt::KivHome: return path(o.kiv_home);
        case Opt::Bind: return addr(o.bind, "invalid --bind address: ");
        case Opt::Peer: return addr(o.peer, "invalid --peer UDP address: ");
        // Appends instead of replacing, so several LAN peers may be given.
        case Opt::LanPeer: {
            auto t = required_string(args, v, flag);
            if (!t) return err(std::move(t).error());
            auto peer = parse_lan_peer(*t);
            if (!peer) return err(std::move(peer).error());
            o.lan_peers.push_back(std::move(*peer));
            return {};
        }
        case Opt::Kivskill: return u16(o.kivskill_id);
        case Opt::Action: return u16(o.action_id);
        case Opt::Topic: return text(o.topic);
        case Opt::Body: return text(o.body);
        case Opt::AdvertisedUdpAddr: return addr(o.advertised_udp_addr, "invalid --advertised-udp-addr UDP address: ");
        case Opt::TimeoutMs: return u64(o.timeout_ms);
        case Opt::Skill: return text(o.skill);
        case Opt::Manifest: return path(o.manifest);
        case Opt::NodeUuid: return uuid(o.node_uuid);
        case Opt::TimeResponse: return path(o.time_response);
        case Opt::InstallerSha256: return text(o.installer_sha256);
        case Opt::RuntimeSha256: return text(o.runtime_sha256);
        case Opt::DevicePublicKey: return text(o.device_public_key);
        case Opt::PendingRecord: return path(o.pending_record);
        case Opt::SeedNodeUuid: return uuid(o.seed_node_uuid);
        case Opt::SeedObservedUnixMs: return u64(o.seed_observed_unix_ms);
        case Opt::SeedSignature: return text(o.seed_signature);
        case Opt::NodeUuidTimeToleranceMs: return u64(o.node_uuid_time_tolerance_ms);
        case Opt::KivInfoSeedTimeToleranceMs: return u64(o.kiv_info_seed_time_tolerance_ms);
        case Opt::FounderNodeUuid: return uuid(o.founder_node_uuid);
        case Opt::DeclaredAtUnixMs: return u64(o.declared_at_unix_ms);
        case Opt::Capabilities: {
            auto t = required_string(args, v, flag);
            if (!t) return err(std::move(t).error());
            // The list parser's text goes out as it is, without the flag.
            auto list = parse_secret_capabilities(*t);
            if (!list) return err(std::move(list).error());
            o.capabilities = std::move(*list);
            return {};
        }
        case Opt::FounderSignature: return text(o.founder_signature);
        case Opt::DeclaredDevice: return path(o.declared_device);
        case Opt::RequestingNodeUuid: return uuid(o.requesting_node_uuid);
        // Unlike the --capabilities list, a bad single capability gets the flag name put before
        // the parser's error.
        case Opt::Capability: {
            auto t = required_string(args, v, flag);
            if (!t) return err(std::move(t).error());
            auto cap = parse_secret_capability(*t);
            if (!cap) return err("invalid " + std::string(flag) + ": " + cap.error());
            o.capability = *cap;
            return {};
        }
        case Opt::TransportSession: return text(o.transport_session);
        case Opt::SessionNodeUuid: return uuid(o.session_node_uuid);
        case Opt::RequestSignature: return text(o.request_signature);
        case Opt::EncryptedSecretRef: return text(o.encrypted_secret_ref);
    }
    // Reached only for an Opt value outside the enumerators, because every case returns.
    KIV_ASSERT(false);
    return {};
}

// Fails with `missing` when the slot is empty.
#define KIV_REQUIRE(slot, missing)                     \
    do {                                               \
        if (!(slot)) return err(std::string(missing)); \
    } while (0)

using C = CommandKind;

// One entry per command, keyed by the command's own type: its word, its line
// of the usage text (none for help) and the builder that takes its options
// and names the first missing one. A command type without an entry does not
// compile, and no entry can build another command than its own.
template <typename K>
struct Command;

template <>
struct Command<C::Init> {
    static constexpr std::string_view word = "init";
    static constexpr std::optional<std::string_view> usage = "  init [--kiv-home PATH]";
    static Result<C::Init, std::string> build(Options&) { return C::Init{}; }
};

template <>
struct Command<C::Run> {
    static constexpr std::string_view word = "run";
    static constexpr std::optional<std::string_view> usage = "  run [--kiv-home PATH] [--bind UDP_ADDR]";
    // Run always has a bind address: the IPv6 default, or the last --bind given.
    static Result<C::Run, std::string> build(Options& o) { return C::Run{o.bind}; }
};

template <>
struct Command<C::ServeOnce> {
    static constexpr std::string_view word = "serve-once";
    static constexpr std::optional<std::string_view> usage =
        "  serve-once [--kiv-home PATH] [--bind UDP_ADDR] [--timeout-ms MS]";
    // Both fields always have values here, either given or defaulted.
    static Result<C::ServeOnce, std::string> build(Options& o) { return C::ServeOnce{o.bind, o.timeout_ms}; }
};

template <>
struct Command<C::Status> {
    static constexpr std::string_view word = "status";
    static constexpr std::optional<std::string_view> usage = "  status [--kiv-home PATH]";
    static Result<C::Status, std::string> build(Options&) { return C::Status{}; }
};

template <>
struct Command<C::Peers> {
    static constexpr std::string_view word = "peers";
    static constexpr std::optional<std::string_view> usage =
        "  peers [--lan-peer UDP_ADDR[,NETWORK_ID[,MANIFEST_HASH]]]";
    // The --lan-peer values in this usage line go into the Cli through make_cli, not into Peers,
    // which carries nothing.
    static Result<C::Peers, std::string> build(Options&) { return C::Peers{}; }
};

template <>
struct Command<C::KivSkillSend> {
    static constexpr std::string_view word = "kivskill-send";
    static constexpr std::optional<std::string_view> usage =
        "  kivskill-send --peer UDP_ADDR --kivskill ID --action ID --topic TEXT --body TEXT [--bind UDP_ADDR] "
        "[--kiv-home PATH]";
    // Required options are checked in the order written, so when several are missing, --peer is
    // the one named. build takes Options by non-const reference so that it can move the strings
    // out.
    static Result<C::KivSkillSend, std::string> build(Options& o) {
        KIV_REQUIRE(o.peer, "kivskill-send requires --peer UDP_ADDR");
        KIV_REQUIRE(o.kivskill_id, "kivskill-send requires --kivskill ID");
        KIV_REQUIRE(o.action_id, "kivskill-send requires --action ID");
        KIV_REQUIRE(o.topic, "kivskill-send requires --topic TEXT");
        KIV_REQUIRE(o.body, "kivskill-send requires --body TEXT");
        return C::KivSkillSend{*o.peer, *o.kivskill_id, *o.action_id, std::move(*o.topic), std::move(*o.body),
                               o.bind};
    }
};

template <>
struct Command<C::PresenceAdvertise> {
    static constexpr std::string_view word = "presence-advertise";
    static constexpr std::optional<std::string_view> usage =
        "  presence-advertise --peer UDP_ADDR [--bind UDP_ADDR] [--advertised-udp-addr UDP_ADDR] [--kiv-home PATH]";
    static Result<C::PresenceAdvertise, std::string> build(Options& o) {
        KIV_REQUIRE(o.peer, "presence-advertise requires --peer UDP_ADDR");
        // advertised_udp_addr is passed on as an optional and may be absent.
        return C::PresenceAdvertise{*o.peer, o.bind, o.advertised_udp_addr};
    }
};

template <>
struct Command<C::PresenceList> {
    static constexpr std::string_view word = "presence-list";
    static constexpr std::optional<std::string_view> usage = "  presence-list [--kiv-home PATH]";
    static Result<C::PresenceList, std::string> build(Options&) { return C::PresenceList{}; }
};

template <>
struct Command<C::DhtNodeLookup> {
    static constexpr std::string_view word = "dht-node-lookup";
    static constexpr std::optional<std::string_view> usage = "  dht-node-lookup --node-uuid UUID [--kiv-home PATH]";
    static Result<C::DhtNodeLookup, std::string> build(Options& o) {
        KIV_REQUIRE(o.node_uuid, "dht-node-lookup requires --node-uuid UUID");
        return C::DhtNodeLookup{*o.node_uuid};
    }
};

template <>
struct Command<C::SkillList> {
    static constexpr std::string_view word = "skill-list";
    static constexpr std::optional<std::string_view> usage = "  skill-list [--kiv-home PATH]";
    static Result<C::SkillList, std::string> build(Options&) { return C::SkillList{}; }
};

template <>
struct Command<C::SkillEnable> {
    static constexpr std::string_view word = "skill-enable";
    // The usage line shows the bare-word form, but --skill SKILL_NAME fills the same slot and
    // satisfies the check.
    static constexpr std::optional<std::string_view> usage = "  skill-enable kiv-seed-skill [--kiv-home PATH]";
    static Result<C::SkillEnable, std::string> build(Options& o) {
        KIV_REQUIRE(o.skill, "skill-enable requires SKILL_NAME or --skill SKILL_NAME");
        return C::SkillEnable{std::move(*o.skill)};
    }
};

template <>
struct Command<C::Version> {
    static constexpr std::string_view word = "version";
    static constexpr std::optional<std::string_view> usage = "  version";
    static Result<C::Version, std::string> build(Options&) { return C::Version{}; }
};

template <>
struct Command<C::UpgradeCheck> {
    static constexpr std::string_view word = "upgrade-check";
    static constexpr std::optional<std::string_view> usage = "  upgrade-check --manifest PATH";
    // --kiv-home reaches upgrade commands through the Cli's home field, not through the command.
    static Result<C::UpgradeCheck, std::string> build(Options& o) {
        KIV_REQUIRE(o.manifest, "upgrade-check requires --manifest PATH");
        return C::UpgradeCheck{std::move(*o.manifest)};
    }
};

template <>
struct Command<C::UpgradeApply> {
    static constexpr std::string_view word = "upgrade-apply";
    static constexpr std::optional<std::string_view> usage = "  upgrade-apply --manifest PATH [--kiv-home PATH]";
    static Result<C::UpgradeApply, std::string> build(Options& o) {
        KIV_REQUIRE(o.manifest, "upgrade-apply requires --manifest PATH");
        return C::UpgradeApply{std::move(*o.manifest)};
    }
};

template <>
struct Command<C::EnrollmentStage> {
    static constexpr std::string_view word = "enrollment-stage";
    static constexpr std::optional<std::string_view> usage =
        "  enrollment-stage --time-response PATH --installer-sha256 SHA --runtime-sha256 SHA --device-public-key KEY";
    // Four required options, checked in this order; the first missing one is the error.
    static Result<C::EnrollmentStage, std::string> build(Options& o) {
        KIV_REQUIRE(o.time_response, "enrollment-stage requires --time-response PATH");
        KIV_REQUIRE(o.installer_sha256, "enrollment-stage requires --installer-sha256 SHA");
        KIV_REQUIRE(o.runtime_sha256, "enrollment-stage requires --runtime-sha256 SHA");
        KIV_REQUIRE(o.device_public_key, "enrollment-stage requires --device-public-key KEY");
        return C::EnrollmentStage{std::move(*o.time_response), std::move(*o.installer_sha256),
                                  std::move(*o.runtime_sha256), std::move(*o.device_public_key)};
    }
};

template <>
struct Command<C::EnrollmentStatus> {
    static constexpr std::string_view word = "enrollment-status";
    static constexpr std::optional<std::string_view> usage = "  enrollment-status [--kiv-home PATH]";
    static Result<C::EnrollmentStatus, std::string> build(Options&) { return C::EnrollmentStatus{}; }
};

template <>
struct Command<C::EnrollmentEvaluate> {
    static constexpr std::string_view word = "enrollment-evaluate";
    static constexpr std::optional<std::string_view> usage =
        "  enrollment-evaluate --pending-record PATH --seed-node-uuid UUID --seed-observed-unix-ms MS "
        "--seed-signature SIG";
    static Result<C::EnrollmentEvaluate, std::string> build(Options& o) {
        KIV_REQUIRE(o.pending_record, "enrollment-evaluate requires --pending-record PATH");
        KIV_REQUIRE(o.seed_node_uuid, "enrollment-evaluate requires --seed-node-uuid UUID");
        KIV_REQUIRE(o.seed_observed_unix_ms, "enrollment-evaluate requires --seed-observed-unix-ms MS");
        KIV_REQUIRE(o.seed_signature, "enrollment-evaluate requires --seed-signature SIG");
        // The two tolerances always have values here, either given or the 300000 default.
        return C::EnrollmentEvaluate{std::move(*o.pending_record), *o.seed_node_uuid, *o.seed_observed_unix_ms,
                                     std::move(*o.seed_signature), o.node_uuid_time_tolerance_ms,
                                     o.kiv_info_seed_time_tolerance_ms};
    }
};

template <>
struct Command<C::DevDeviceDeclare> {
    static constexpr std::string_view word = "dev-device-declare";
    static constexpr std::optional<std::string_view> usage =
        "  dev-device-declare --founder-node-uuid UUID --node-uuid UUID --declared-at-unix-ms MS "
        "--device-public-key KEY --capabilities LIST --founder-signature SIG";
    // The capabilities arrive already parsed into a list by read_option.
    static Result<C::DevDeviceDeclare, std::string> build(Options& o) {
        KIV_REQUIRE(o.founder_node_uuid, "dev-device-declare requires --founder-node-uuid UUID");
        KIV_REQUIRE(o.node_uuid, "dev-device-declare requires --node-uuid UUID");
        KIV_REQUIRE(o.declared_at_unix_ms, "dev-device-declare requires --declared-at-unix-ms MS");
        KIV_REQUIRE(o.device_public_key, "dev-device-declare requires --device-public-key KEY");
        KIV_REQUIRE(o.capabilities, "dev-device-declare requires --capabilities LIST");
        KIV_REQUIRE(o.founder_signature, "dev-device-declare requires --founder-signature SIG");
        return C::DevDeviceDeclare{*o.founder_node_uuid, *o.node_uuid, *o.declared_at_unix_ms,
                                   std::move(*o.device_public_key), std::move(*o.capabilities),
                                   std::move(*o.founder_signature)};
    }
};

template <>
struct Command<C::KeyRequestEvaluate> {
    static constexpr std::string_view word = "key-request-evaluate";
    static constexpr std::optional<std::string_view> usage =
        "  key-request-evaluate --founder-node-uuid UUID --declared-device PATH --requesting-node-uuid UUID "
        "--capability CAP --transport-session ID --session-node-uuid UUID --request-signature SIG "
        "--encrypted-secret-ref REF";
    // Eight required options, checked in order; the declared device is kept as a path.
    static Result<C::KeyRequestEvaluate, std::string> build(Options& o) {
        KIV_REQUIRE(o.founder_node_uuid, "key-request-evaluate requires --founder-node-uuid UUID");
        KIV_REQUIRE(o.declared_device, "key-request-evaluate requires --declared-device PATH");
        KIV_REQUIRE(o.requesting_node_uuid, "key-request-evaluate requires --requesting-node-uuid UUID");
        KIV_REQUIRE(o.capability, "key-request-evaluate requires --capability CAP");
        KIV_REQUIRE(o.transport_session, "key-request-evaluate requires --transport-session ID");
        KIV_REQUIRE(o.session_node_uuid, "key-request-evaluate requires --session-node-uuid UUID");
        KIV_REQUIRE(o.request_signature, "key-request-evaluate requires --request-signature SIG");
        KIV_REQUIRE(o.encrypted_secret_ref, "key-request-evaluate requires --encrypted-secret-ref REF");
        return C::KeyRequestEvaluate{*o.founder_node_uuid, std::move(*o.declared_device), *o.requesting_node_uuid,
                                     *o.capability, std::move(*o.transport_session), *o.session_node_uuid,
                                     std::move(*o.request_signature), std::move(*o.encrypted_secret_ref)};
    }
};

template <>
struct Command<C::Help> {
    static constexpr std::string_view word = "help";
    // `help` prints the usage text and has no line in it.
    static constexpr std::optional<std::string_view> usage = std::nullopt;
    static Result<C::Help, std::string> build(Options&) { return C::Help{}; }
};

#undef KIV_REQUIRE

// Names C::Variant's alternatives by index so that the folds below can visit every command type at
// compile time.
template <std::size_t I>
using Alternative = std::variant_alternative_t<I, C::Variant>;

// A word names one command only.
static_assert([]<std::size_t... I>(std::index_sequence<I...>) {
    // Compares every pair of words once, at compile time; a duplicate word stops the build.
    const std::array<std::string_view, sizeof...(I)> words = {Command<Alternative<I>>::word...};
    for (std::size_t i = 0; i < words.size(); ++i) {
        for (std::size_t j = i + 1; j < words.size(); ++j) {
            if (words[i] == words[j]) return false;
        }
    }
    return true;
}(std::make_index_sequence<std::variant_size_v<C::Variant>>{}));

// The builder's result as the command's value.
template <typename K>
Result<CommandKind, std::string> build_command(Options& o) {
    // A build failure, such as a missing option, passes its text through unchanged.
    auto built = Command<K>::build(o);
    if (!built) return err(std::move(built).error());
    return CommandKind{C::Variant{std::move(*built)}};
}

// The command whose word this is, built from the options; none for a word
// that names no command.
std::optional<Result<CommandKind, std::string>> build_named_command(std::string_view word, Options& o) {
    // As the command word, -h and --help are aliases for help.
    if (word == "-h" || word == "--help") word = Command<C::Help>::word;
    std::optional<Result<CommandKind, std::string>> out;
    // Folds over the alternatives in variant order; the !out test skips later matches once a
    // command has been built.
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((!out && Command<Alternative<I>>::word == word ? void(out.emplace(build_command<Alternative<I>>(o)))
                                                        : void()),
         ...);
    }(std::make_index_sequence<std::variant_size_v<C::Variant>>{});
    return out;
}

// The header line, then the usage line of every command that has one, in
// the commands' order.
constexpr std::size_t kUsageLineCount = []<std::size_t... I>(std::index_sequence<I...>) {
    // One for the header plus one for each command whose usage is set; help, with nullopt, adds
    // none.
    return (std::size_t{1} + ... + (Command<Alternative<I>>::usage ? 1 : 0));
}(std::make_index_sequence<std::variant_size_v<C::Variant>>{});

// Fills the array in a constant expression: the header at index 0, then the usage lines in variant
// order, using exactly kUsageLineCount slots.
constexpr std::array<std::string_view, kUsageLineCount> kUsageLines = []<std::size_t... I>(std::index_sequence<I...>) {
    std::array<std::string_view, kUsageLineCount> lines{};
    std::size_t n = 0;
    lines[n++] = "usage: kiv-node <command> [options]";
    ((Command<Alternative<I>>::usage ? void(lines[n++] = *Command<Alternative<I>>::usage) : void()), ...);
    return lines;
}(std::make_index_sequence<std::variant_size_v<C::Variant>>{});

// kiv_home and lan_peers go into the Cli itself rather than into a command, so they are carried
// whatever the command; kiv_home_from_arg receives the optional, which is empty when --kiv-home
// was not given.
Cli make_cli(const Options& o, CommandKind command) {
    return Cli{kiv_home_from_arg(o.kiv_home), o.lan_peers, std::move(command)};
}

}  // namespace

// Maps a built command back to its word; a Help built from -h still gives "help".
std::string_view command_word(const CommandKind& command) {
    return std::visit([]<typename K>(const K&) { return Command<K>::word; }, command.value);
}

Result<fs::path, std::string> required_path(const std::vector<std::string>& arguments, std::size_t index,
                                            std::string_view flag) {
    // index is the value's position, so being past the end means the flag was the last argument.
    if (index >= arguments.size()) return err(std::string(flag) + " requires a path");
    // The bytes as the OS gave them: a path need not be text.
    return fs::path(arguments[index]);
}

Result<std::string, std::string> required_string(const std::vector<std::string>& arguments, std::size_t index,
                                                 std::string_view flag) {
    if (index >= arguments.size()) return err(std::string(flag) + " requires a value");
    // Text values, unlike paths, pass through utf8_lossy before they are stored.
    return ok(kiv_base::utf8_lossy(arguments[index]));
}

Result<std::uint16_t, std::string> parse_u16_flag(std::string_view text, std::string_view flag) {
    auto n = kiv_base::parse_u16(text);
    // The message wraps the parser's reason with the flag, e.g. "invalid --action integer: "
    // followed by it; the range check belongs to the parser.
    if (!n) return err("invalid " + std::string(flag) + " integer: " + n.error());
    return *n;
}

Result<std::uint64_t, std::string> parse_u64_flag(std::string_view text, std::string_view flag) {
    auto n = kiv_base::parse_u64(text);
    if (!n) return err("invalid " + std::string(flag) + " integer: " + n.error());
    return *n;
}

Result<NodeUuidV7, std::string> parse_node_uuid_flag(std::string_view text, std::string_view flag) {
    auto id = NodeUuidV7::parse(text);
    // UUID errors read "invalid FLAG: " followed by the parser's reason.
    if (!id) return err("invalid " + std::string(flag) + ": " + id.error());
    return *id;
}

Result<Cli, std::string> Cli::parse(const std::vector<std::string>& arguments) {
    // The command word stays raw until the options have been read: an option
    // error or "-h" wins over an unknown word.
    const std::string command_raw = arguments.size() > 1 ? arguments[1] : std::string("help");
    // Computed up front because the option loop needs it to decide whether a bare word is the
    // skill name.
    const bool bare_word_is_skill = kiv_base::utf8_lossy(command_raw) == "skill-enable";

    Options o;
    // Set before the loop so that --bind can overwrite it, and commands that take a bind address
    // otherwise get the default.
    o.bind = default_ipv6_udp_bind();

    // Options start at index 2; a flag also consumes its value, so i advances by 2, and a flag
    // with no value fails inside read_option.
    for (std::size_t i = 2; i < arguments.size();) {
        const std::string word = kiv_base::utf8_lossy(arguments[i]);
        // A help flag ends parsing at once: later arguments are not read and the command word is
        // ignored, so "kiv-node frob -h" gives help. Options read before the flag still reach the
        // Cli.
        if (word == "-h" || word == "--help") return make_cli(o, CommandKind{CommandKind::Help{}});
        if (const OptionName* option = find_option(word)) {
            auto read = read_option(o, option->opt, option->name, arguments, i);
            if (!read) return err(std::move(read).error());
            i += 2;
            continue;
        }
        // Only the first bare word is taken, and only while no skill is set: "skill-enable a b"
        // fails on b, and a --skill given first makes a bare word unexpected. A --skill given
        // after the bare word replaces it.
        if (bare_word_is_skill && !o.skill) {
            o.skill = word;
            i += 1;
            continue;
        }
        // Any other word stops parsing, including a bare word given to a command other than
        // skill-enable.
        return err("unexpected argument: " + word);
    }

    const std::string command_text = kiv_base::utf8_lossy(command_raw);
    auto command = build_named_command(command_text, o);
    // An empty outer optional means no command has this word; an error inside means the command
    // exists but a required option is missing.
    if (!command) return err("unknown kiv-node command: " + command_text);
    if (!*command) return err(std::move(*command).error());
    return make_cli(o, std::move(**command));
}

// A span over the compile-time array; its views refer to string literals, so they stay valid for
// the program's lifetime.
std::span<const std::string_view> usage_lines() { return kUsageLines; }

}  // namespace kiv_node
