#pragma once
// The command line of kiv-node: `kiv-node <command> [options]` turned into one
// Cli value or one error text. One option loop serves every command; every
// option is parsed and checked whatever the command, and each command then
// takes the options it reads. Nothing here prints, reads a file or looks at
// the environment.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kiv_base/result.h"
#include "kiv_base/socket_addr.h"
#include "kiv_node/capabilities.h"
#include "kiv_node/network.h"
#include "kiv_node/node_uuid.h"

namespace kiv_node {

// The command of one process run with the options it carries. The variants'
// order is part of the interface: the variant index is the command's number.
struct CommandKind {
    struct Init {};
    struct Run {
        kiv_base::SocketAddr bind;
    };
    struct ServeOnce {
        kiv_base::SocketAddr bind;
        std::uint64_t timeout_ms = 0;
    };
    struct Status {};
    // Uses the LAN peers of the Cli.
    struct Peers {};
    struct KivSkillSend {
        kiv_base::SocketAddr peer;
        std::uint16_t kivskill_id = 0;
        std::uint16_t action_id = 0;
        std::string topic;
        std::string body;
        kiv_base::SocketAddr bind;
    };
    struct PresenceAdvertise {
        kiv_base::SocketAddr peer;
        kiv_base::SocketAddr bind;
        std::optional<kiv_base::SocketAddr> advertised_udp_addr;
    };
    struct PresenceList {};
    struct DhtNodeLookup {
        NodeUuidV7 node_uuid;
    };
    struct SkillList {};
    struct SkillEnable {
        std::string skill;
    };
    struct Version {};
    struct UpgradeCheck {
        std::filesystem::path manifest;
    };
    struct UpgradeApply {
        std::filesystem::path manifest;
    };
    struct EnrollmentStage {
        std::filesystem::path time_response;
        std::string installer_sha256;
        std::string runtime_sha256;
        std::string device_public_key;
    };
    struct EnrollmentStatus {};
    struct EnrollmentEvaluate {
        std::filesystem::path pending_record;
        NodeUuidV7 seed_node_uuid;
        std::uint64_t seed_observed_unix_ms = 0;
        std::string seed_signature;
        std::uint64_t node_uuid_time_tolerance_ms = 0;
        std::uint64_t kiv_info_seed_time_tolerance_ms = 0;
    };
    struct DevDeviceDeclare {
        NodeUuidV7 founder_node_uuid;
        NodeUuidV7 node_uuid;
        std::uint64_t declared_at_unix_ms = 0;
        std::string device_public_key;
        std::vector<SecretCapability> capabilities;
        std::string founder_signature;
    };
    struct KeyRequestEvaluate {
        NodeUuidV7 founder_node_uuid;
        std::filesystem::path declared_device;
        NodeUuidV7 requesting_node_uuid;
        SecretCapability capability{};
        std::string transport_session;
        NodeUuidV7 session_node_uuid;
        std::string request_signature;
        std::string encrypted_secret_ref;
    };
    struct Help {};

    using Variant =
        std::variant<Init, Run, ServeOnce, Status, Peers, KivSkillSend, PresenceAdvertise, PresenceList, DhtNodeLookup,
                     SkillList, SkillEnable, Version, UpgradeCheck, UpgradeApply, EnrollmentStage, EnrollmentStatus,
                     EnrollmentEvaluate, DevDeviceDeclare, KeyRequestEvaluate, Help>;

    Variant value;
};

// The command's word as the user types it ("help" for Help).
std::string_view command_word(const CommandKind& command);

struct Cli {
    // The last --kiv-home value, else the built-in default home.
    std::filesystem::path kiv_home;
    // One per --lan-peer, in the order given.
    std::vector<PeerAdvertisement> lan_peers;
    CommandKind command;

    // arguments: the process's argument vector as the OS gave it, program
    // path first. Fails with the first error text in argument order, then
    // the unknown command word, then the command's missing options in order.
    static kiv_base::Result<Cli, std::string> parse(const std::vector<std::string>& arguments);
};

// Value readers. `index` is the position of the option's value in
// `arguments`; `flag` is the option's name, which the error texts quote.
kiv_base::Result<std::filesystem::path, std::string> required_path(const std::vector<std::string>& arguments,
                                                                   std::size_t index, std::string_view flag);
// The value as text: bytes that are not UTF-8 become U+FFFD.
kiv_base::Result<std::string, std::string> required_string(const std::vector<std::string>& arguments, std::size_t index,
                                                           std::string_view flag);
kiv_base::Result<std::uint16_t, std::string> parse_u16_flag(std::string_view text, std::string_view flag);
kiv_base::Result<std::uint64_t, std::string> parse_u64_flag(std::string_view text, std::string_view flag);
kiv_base::Result<NodeUuidV7, std::string> parse_node_uuid_flag(std::string_view text, std::string_view flag);

// The usage text that `help` prints, one entry per output line.
std::span<const std::string_view> usage_lines();

}  // namespace kiv_node
