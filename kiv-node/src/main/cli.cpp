#include "cli.h"

#include <utility>

#include "kiv_base/integer.h"
#include "kiv_base/utf8.h"
#include "kiv_node/paths.h"

namespace kiv_node {

namespace fs = std::filesystem;
using kiv_base::err;
using kiv_base::Result;
using kiv_base::SocketAddr;

namespace {

// Indexed like CommandKind::Variant. "-h" and "--help" are matched apart.
constexpr std::array<std::string_view, std::variant_size_v<CommandKind::Variant>> kCommandWords = {
    "init",
    "run",
    "serve-once",
    "status",
    "peers",
    "kivskill-send",
    "presence-advertise",
    "presence-list",
    "dht-node-lookup",
    "skill-list",
    "skill-enable",
    "version",
    "upgrade-check",
    "upgrade-apply",
    "enrollment-stage",
    "enrollment-status",
    "enrollment-evaluate",
    "dev-device-declare",
    "key-request-evaluate",
    "help",
};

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

struct OptionName {
    std::string_view name;
    Opt opt;
};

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

const OptionName* find_option(std::string_view word) {
    for (const auto& o : kOptions)
        if (o.name == word) return &o;
    return nullptr;
}

// Every option slot. An empty optional means the option was not given; the
// four options with a default hold it from the start.
struct Options {
    std::optional<fs::path> kiv_home;
    SocketAddr bind;
    std::optional<SocketAddr> peer;
    std::vector<PeerAdvertisement> lan_peers;
    std::optional<std::uint16_t> kivskill_id;
    std::optional<std::uint16_t> action_id;
    std::optional<std::string> topic;
    std::optional<std::string> body;
    std::optional<SocketAddr> advertised_udp_addr;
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
    std::uint64_t node_uuid_time_tolerance_ms = 300000;
    std::uint64_t kiv_info_seed_time_tolerance_ms = 300000;
    std::optional<NodeUuidV7> founder_node_uuid;
    std::optional<std::uint64_t> declared_at_unix_ms;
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

Result<SocketAddr, std::string> parse_socket_addr(std::string_view text, std::string_view prefix) {
    auto addr = SocketAddr::parse(text);
    if (!addr) return err(std::string(prefix) + addr.error());
    return std::move(*addr);
}

// "UDP_ADDR[,NETWORK_ID[,MANIFEST_HASH]]"; pieces are kept untrimmed and
// anything after the third is ignored.
Result<PeerAdvertisement, std::string> parse_lan_peer(std::string_view text) {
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
    auto addr = parse_socket_addr(pieces[0], "invalid LAN peer UDP address: ");
    if (!addr) return err(std::move(addr).error());
    PeerAdvertisement peer;
    peer.network_id = pieces.size() > 1 ? std::string(pieces[1]) : std::string(kDefaultTestnetNetworkId);
    peer.manifest_hash = pieces.size() > 2 ? std::string(pieces[2]) : std::string(kDefaultTestnetManifestHash);
    peer.udp_addr = *addr;
    return peer;
}

// Reads the value of the option at `i` (the value sits at i + 1) into its
// slot; the last value given wins, except --lan-peer, which appends.
Result<void, std::string> read_option(Options& o, Opt opt, std::string_view flag, const std::vector<std::string>& args,
                                      std::size_t i) {
    const std::size_t v = i + 1;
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
    auto u16 = [&](std::optional<std::uint16_t>& slot) -> Result<void, std::string> {
        auto t = required_string(args, v, flag);
        if (!t) return err(std::move(t).error());
        auto n = parse_u16_flag(*t, flag);
        if (!n) return err(std::move(n).error());
        slot = *n;
        return {};
    };
    auto u64 = [&](auto& slot) -> Result<void, std::string> {
        auto t = required_string(args, v, flag);
        if (!t) return err(std::move(t).error());
        auto n = parse_u64_flag(*t, flag);
        if (!n) return err(std::move(n).error());
        slot = *n;
        return {};
    };
    auto uuid = [&](std::optional<NodeUuidV7>& slot) -> Result<void, std::string> {
        auto t = required_string(args, v, flag);
        if (!t) return err(std::move(t).error());
        auto id = parse_node_uuid_flag(*t, flag);
        if (!id) return err(std::move(id).error());
        slot = *id;
        return {};
    };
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
    KIV_ASSERT(false);
    return {};
}

// Fails with `missing` when the slot is empty.
#define KIV_REQUIRE(slot, missing)                     \
    do {                                               \
        if (!(slot)) return err(std::string(missing)); \
    } while (0)

// The command with its options, or the text of its first missing option.
Result<CommandKind, std::string> build_command(std::size_t index, Options& o) {
    using C = CommandKind;
    switch (index) {
        case 0: return C{C::Init{}};
        case 1: return C{C::Run{o.bind}};
        case 2: return C{C::ServeOnce{o.bind, o.timeout_ms}};
        case 3: return C{C::Status{}};
        case 4: return C{C::Peers{}};
        case 5:
            KIV_REQUIRE(o.peer, "kivskill-send requires --peer UDP_ADDR");
            KIV_REQUIRE(o.kivskill_id, "kivskill-send requires --kivskill ID");
            KIV_REQUIRE(o.action_id, "kivskill-send requires --action ID");
            KIV_REQUIRE(o.topic, "kivskill-send requires --topic TEXT");
            KIV_REQUIRE(o.body, "kivskill-send requires --body TEXT");
            return C{C::KivSkillSend{*o.peer, *o.kivskill_id, *o.action_id, std::move(*o.topic), std::move(*o.body),
                                     o.bind}};
        case 6:
            KIV_REQUIRE(o.peer, "presence-advertise requires --peer UDP_ADDR");
            return C{C::PresenceAdvertise{*o.peer, o.bind, o.advertised_udp_addr}};
        case 7: return C{C::PresenceList{}};
        case 8:
            KIV_REQUIRE(o.node_uuid, "dht-node-lookup requires --node-uuid UUID");
            return C{C::DhtNodeLookup{*o.node_uuid}};
        case 9: return C{C::SkillList{}};
        case 10:
            KIV_REQUIRE(o.skill, "skill-enable requires SKILL_NAME or --skill SKILL_NAME");
            return C{C::SkillEnable{std::move(*o.skill)}};
        case 11: return C{C::Version{}};
        case 12:
            KIV_REQUIRE(o.manifest, "upgrade-check requires --manifest PATH");
            return C{C::UpgradeCheck{std::move(*o.manifest)}};
        case 13:
            KIV_REQUIRE(o.manifest, "upgrade-apply requires --manifest PATH");
            return C{C::UpgradeApply{std::move(*o.manifest)}};
        case 14:
            KIV_REQUIRE(o.time_response, "enrollment-stage requires --time-response PATH");
            KIV_REQUIRE(o.installer_sha256, "enrollment-stage requires --installer-sha256 SHA");
            KIV_REQUIRE(o.runtime_sha256, "enrollment-stage requires --runtime-sha256 SHA");
            KIV_REQUIRE(o.device_public_key, "enrollment-stage requires --device-public-key KEY");
            return C{C::EnrollmentStage{std::move(*o.time_response), std::move(*o.installer_sha256),
                                        std::move(*o.runtime_sha256), std::move(*o.device_public_key)}};
        case 15: return C{C::EnrollmentStatus{}};
        case 16:
            KIV_REQUIRE(o.pending_record, "enrollment-evaluate requires --pending-record PATH");
            KIV_REQUIRE(o.seed_node_uuid, "enrollment-evaluate requires --seed-node-uuid UUID");
            KIV_REQUIRE(o.seed_observed_unix_ms, "enrollment-evaluate requires --seed-observed-unix-ms MS");
            KIV_REQUIRE(o.seed_signature, "enrollment-evaluate requires --seed-signature SIG");
            return C{C::EnrollmentEvaluate{std::move(*o.pending_record), *o.seed_node_uuid, *o.seed_observed_unix_ms,
                                           std::move(*o.seed_signature), o.node_uuid_time_tolerance_ms,
                                           o.kiv_info_seed_time_tolerance_ms}};
        case 17:
            KIV_REQUIRE(o.founder_node_uuid, "dev-device-declare requires --founder-node-uuid UUID");
            KIV_REQUIRE(o.node_uuid, "dev-device-declare requires --node-uuid UUID");
            KIV_REQUIRE(o.declared_at_unix_ms, "dev-device-declare requires --declared-at-unix-ms MS");
            KIV_REQUIRE(o.device_public_key, "dev-device-declare requires --device-public-key KEY");
            KIV_REQUIRE(o.capabilities, "dev-device-declare requires --capabilities LIST");
            KIV_REQUIRE(o.founder_signature, "dev-device-declare requires --founder-signature SIG");
            return C{C::DevDeviceDeclare{*o.founder_node_uuid, *o.node_uuid, *o.declared_at_unix_ms,
                                         std::move(*o.device_public_key), std::move(*o.capabilities),
                                         std::move(*o.founder_signature)}};
        case 18:
            KIV_REQUIRE(o.founder_node_uuid, "key-request-evaluate requires --founder-node-uuid UUID");
            KIV_REQUIRE(o.declared_device, "key-request-evaluate requires --declared-device PATH");
            KIV_REQUIRE(o.requesting_node_uuid, "key-request-evaluate requires --requesting-node-uuid UUID");
            KIV_REQUIRE(o.capability, "key-request-evaluate requires --capability CAP");
            KIV_REQUIRE(o.transport_session, "key-request-evaluate requires --transport-session ID");
            KIV_REQUIRE(o.session_node_uuid, "key-request-evaluate requires --session-node-uuid UUID");
            KIV_REQUIRE(o.request_signature, "key-request-evaluate requires --request-signature SIG");
            KIV_REQUIRE(o.encrypted_secret_ref, "key-request-evaluate requires --encrypted-secret-ref REF");
            return C{C::KeyRequestEvaluate{*o.founder_node_uuid, std::move(*o.declared_device), *o.requesting_node_uuid,
                                           *o.capability, std::move(*o.transport_session), *o.session_node_uuid,
                                           std::move(*o.request_signature), std::move(*o.encrypted_secret_ref)}};
        case 19: return C{C::Help{}};
    }
    KIV_ASSERT(false);
    return C{C::Help{}};
}

#undef KIV_REQUIRE

std::optional<std::size_t> command_index(std::string_view word) {
    if (word == "-h" || word == "--help") return kCommandWords.size() - 1;
    for (std::size_t k = 0; k < kCommandWords.size(); ++k)
        if (kCommandWords[k] == word) return k;
    return std::nullopt;
}

Cli make_cli(const Options& o, CommandKind command) {
    return Cli{kiv_home_from_arg(o.kiv_home), o.lan_peers, std::move(command)};
}

}  // namespace

std::string_view command_word(const CommandKind& command) {
    return kCommandWords[command.value.index()];
}

Result<fs::path, std::string> required_path(const std::vector<std::string>& arguments, std::size_t index,
                                            std::string_view flag) {
    if (index >= arguments.size()) return err(std::string(flag) + " requires a path");
    // The bytes as the OS gave them: a path need not be text.
    return fs::path(arguments[index]);
}

Result<std::string, std::string> required_string(const std::vector<std::string>& arguments, std::size_t index,
                                                 std::string_view flag) {
    if (index >= arguments.size()) return err(std::string(flag) + " requires a value");
    return kiv_base::utf8_lossy(arguments[index]);
}

Result<std::uint16_t, std::string> parse_u16_flag(std::string_view text, std::string_view flag) {
    auto n = kiv_base::parse_u16(text);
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
    if (!id) return err("invalid " + std::string(flag) + ": " + id.error());
    return *id;
}

Result<Cli, std::string> Cli::parse(const std::vector<std::string>& arguments) {
    // The command word stays raw until the options have been read: an option
    // error or "-h" wins over an unknown word.
    const std::string command_raw = arguments.size() > 1 ? arguments[1] : std::string("help");
    const bool bare_word_is_skill = kiv_base::utf8_lossy(command_raw) == "skill-enable";

    Options o;
    o.bind = default_ipv6_udp_bind();

    for (std::size_t i = 2; i < arguments.size();) {
        const std::string word = kiv_base::utf8_lossy(arguments[i]);
        if (word == "-h" || word == "--help") return make_cli(o, CommandKind{CommandKind::Help{}});
        if (const OptionName* option = find_option(word)) {
            auto read = read_option(o, option->opt, option->name, arguments, i);
            if (!read) return err(std::move(read).error());
            i += 2;
            continue;
        }
        if (bare_word_is_skill && !o.skill) {
            o.skill = word;
            i += 1;
            continue;
        }
        return err("unexpected argument: " + word);
    }

    const std::string command_text = kiv_base::utf8_lossy(command_raw);
    auto index = command_index(command_text);
    if (!index) return err("unknown kiv-node command: " + command_text);
    auto command = build_command(*index, o);
    if (!command) return err(std::move(command).error());
    return make_cli(o, std::move(*command));
}

const std::array<std::string_view, 20>& usage_lines() {
    static constexpr std::array<std::string_view, 20> kLines = {
        "usage: kiv-node <command> [options]",
        "  init [--kiv-home PATH]",
        "  run [--kiv-home PATH] [--bind UDP_ADDR]",
        "  serve-once [--kiv-home PATH] [--bind UDP_ADDR] [--timeout-ms MS]",
        "  status [--kiv-home PATH]",
        "  peers [--lan-peer UDP_ADDR[,NETWORK_ID[,MANIFEST_HASH]]]",
        "  kivskill-send --peer UDP_ADDR --kivskill ID --action ID --topic TEXT --body TEXT [--bind UDP_ADDR] "
        "[--kiv-home PATH]",
        "  presence-advertise --peer UDP_ADDR [--bind UDP_ADDR] [--advertised-udp-addr UDP_ADDR] [--kiv-home PATH]",
        "  presence-list [--kiv-home PATH]",
        "  dht-node-lookup --node-uuid UUID [--kiv-home PATH]",
        "  skill-list [--kiv-home PATH]",
        "  skill-enable kiv-seed-skill [--kiv-home PATH]",
        "  version",
        "  upgrade-check --manifest PATH",
        "  upgrade-apply --manifest PATH [--kiv-home PATH]",
        "  enrollment-stage --time-response PATH --installer-sha256 SHA --runtime-sha256 SHA --device-public-key KEY",
        "  enrollment-status [--kiv-home PATH]",
        "  enrollment-evaluate --pending-record PATH --seed-node-uuid UUID --seed-observed-unix-ms MS "
        "--seed-signature SIG",
        "  dev-device-declare --founder-node-uuid UUID --node-uuid UUID --declared-at-unix-ms MS "
        "--device-public-key KEY --capabilities LIST --founder-signature SIG",
        "  key-request-evaluate --founder-node-uuid UUID --declared-device PATH --requesting-node-uuid UUID "
        "--capability CAP --transport-session ID --session-node-uuid UUID --request-signature SIG "
        "--encrypted-secret-ref REF",
    };
    return kLines;
}

}  // namespace kiv_node
