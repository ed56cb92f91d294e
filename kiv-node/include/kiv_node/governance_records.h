#pragma once
// The node's governance records and their files in the status directory: the
// pending node enrollment, the enrollment decisions, development device
// declarations and development key-grant decisions. Files are built from fixed
// templates (text values written as held, without escaping) and read back
// line by line by key. Nothing here reads a clock or checks a signature.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kiv_base/result.h"
#include "kiv_governed_time/attestation.h"
#include "kiv_node/capabilities.h"
#include "kiv_node/node_uuid.h"
#include "kiv_standard_persist/standard_persist.h"

namespace kiv_node {

// A staged node enrollment.
struct NodeEnrollmentRecord {
    std::string network_id;
    kiv_governed_time::GovernedTimeAttestation time_attestation;
    std::string installer_sha256;
    std::string runtime_sha256;
    std::string device_public_key;
    // "pending-seed-signature" while staged.
    std::string seed_signature;
    NodeUuidV7 node_uuid_v7;
    // As stored; the evaluator uses the UUID's own time prefix instead.
    std::uint64_t node_uuid_timestamp_ms = 0;
    std::uint64_t seed_observed_at_unix_ms = 0;

    bool operator==(const NodeEnrollmentRecord&) const = default;
};

enum class NodeEnrollmentReason : std::uint8_t {
    NetworkMismatch = 0,
    UnsignedOrPendingKivInfoTime = 1,
    NodeUuidTimeOutsideTolerance = 2,
    KivInfoTimeOutsideSeedObservedTolerance = 3,
    MissingInstallerSha256 = 4,
    MissingRuntimeSha256 = 5,
    MissingDevicePublicKey = 6,
    MissingSeedSignature = 7,
};

// The name written in files, e.g. "network_mismatch".
std::string_view as_str(NodeEnrollmentReason reason);

struct NodeEnrollmentDecision {
    struct Accepted {
        std::string network_id;
        kiv_governed_time::GovernedTimeAttestation time_attestation;
        std::string installer_sha256;
        std::string runtime_sha256;
        std::string device_public_key;
        std::string seed_signature;
        NodeUuidV7 node_uuid_v7;
        std::uint64_t node_uuid_timestamp_ms = 0;
        NodeUuidV7 seed_node_uuid_v7;
        std::uint64_t seed_observed_at_unix_ms = 0;
        std::uint64_t accepted_at_unix_ms = 0;
        bool operator==(const Accepted&) const = default;
    };
    struct Rejected {
        std::string network_id;
        // In the order found; never empty.
        std::vector<NodeEnrollmentReason> reasons;
        std::string seed_signature;
        NodeUuidV7 node_uuid_v7;
        NodeUuidV7 seed_node_uuid_v7;
        std::uint64_t seed_observed_at_unix_ms = 0;
        std::uint64_t rejected_at_unix_ms = 0;
        bool operator==(const Rejected&) const = default;
    };

    std::variant<Accepted, Rejected> value;

    bool operator==(const NodeEnrollmentDecision&) const = default;
};

// A founder's declaration of a development device.
struct DeclaredDevelopmentDevice {
    std::string network_id;
    std::string device_public_key;
    std::vector<SecretCapability> allowed_capabilities;
    std::string founder_signature;
    NodeUuidV7 node_uuid_v7;
    NodeUuidV7 declared_by_founder_node_uuid_v7;
    std::uint64_t declared_at_unix_ms = 0;

    bool operator==(const DeclaredDevelopmentDevice&) const = default;
};

// A node's request for one secret capability; built from options, never stored.
struct DevelopmentKeyRequest {
    std::string network_id;
    std::string request_signature;
    // Absent when the request came over no transport session.
    std::optional<std::string> transport_session;
    NodeUuidV7 session_node_uuid;
    NodeUuidV7 requesting_node_uuid;
    SecretCapability capability = SecretCapability::HetznerApi;

    bool operator==(const DevelopmentKeyRequest&) const = default;
};

// The founder's key repository; built by founder_key_repository_policy, never
// stored.
struct FounderKeyRepositoryPolicy {
    std::string network_id;
    std::filesystem::path repository_root;
    std::vector<SecretCapability> held_capabilities;
    NodeUuidV7 founder_node_uuid;
    bool sole_initial_authority = false;

    bool operator==(const FounderKeyRepositoryPolicy&) const = default;
};

enum class DevelopmentKeyGrantReason : std::uint8_t {
    NetworkMismatch = 0,
    FounderRepositoryNotSoleInitialAuthority = 1,
    DeviceNotDeclared = 2,
    FounderDeclarationMismatch = 3,
    CapabilityNotHeldByFounder = 4,
    CapabilityNotAllowedForDevice = 5,
    NotKivP2pUdpSession = 6,
    SessionNodeMismatch = 7,
    MissingRequestSignature = 8,
};

// The name written in files, e.g. "device_not_declared".
std::string_view as_str(DevelopmentKeyGrantReason reason);

struct DevelopmentKeyGrantDecision {
    struct Accepted {
        std::string network_id;
        std::string encrypted_secret_ref;
        std::string transport_session_id;
        NodeUuidV7 requesting_node_uuid_v7;
        NodeUuidV7 granted_by_founder_node_uuid_v7;
        SecretCapability capability = SecretCapability::HetznerApi;
        bool operator==(const Accepted&) const = default;
    };
    struct Rejected {
        std::string network_id;
        // In the order found; never empty; may hold network_mismatch twice.
        std::vector<DevelopmentKeyGrantReason> reasons;
        NodeUuidV7 requesting_node_uuid_v7;
        SecretCapability capability = SecretCapability::HetznerApi;
        bool operator==(const Rejected&) const = default;
    };

    std::variant<Accepted, Rejected> value;

    bool operator==(const DevelopmentKeyGrantDecision&) const = default;
};

// ---- File texts ----

// The pending-enrollment file text (14 keys).
std::string render_node_enrollment_record(const NodeEnrollmentRecord& record);
// The accepted (9 keys) or rejected (8 keys) enrollment-decision text.
std::string render_node_enrollment_decision(const NodeEnrollmentDecision& decision);
// The declaration text (7 keys).
std::string render_declared_development_device(const DeclaredDevelopmentDevice& device);
// The accepted (7 keys) or rejected (5 keys) key-grant text.
std::string render_development_key_grant_decision(const DevelopmentKeyGrantDecision& decision);

// ---- Writers ----

// {status}/enrollment/pending-node-enrollment.json in an already validated
// layout. Errors: "create enrollment dir failed: {error}",
// "write pending node enrollment failed: {error}".
kiv_base::Result<void, std::string> write_pending_node_enrollment(
    const kiv_standard_persist::StandardPersistLayout& layout, const NodeEnrollmentRecord& record);

// The three below validate the home's persist tree first (its error text
// unchanged, nothing created) and return the path written.

// {status}/enrollment/accepted-node-enrollment.json or
// rejected-node-enrollment.json. Errors: "create enrollment dir failed: {error}",
// "write enrollment decision failed: {error}".
kiv_base::Result<std::filesystem::path, std::string> write_node_enrollment_decision(
    const std::filesystem::path& home, const NodeEnrollmentDecision& decision);

// {status}/governance/development-devices/{node UUID}.json. Errors:
// "create development device dir failed: {error}",
// "write development device declaration failed: {error}".
kiv_base::Result<std::filesystem::path, std::string> write_declared_development_device(
    const std::filesystem::path& home, const DeclaredDevelopmentDevice& device);

// {status}/governance/key-grants/{requesting node UUID}-{capability}-{accepted|rejected}.json.
// Errors: "create key grant dir failed: {error}",
// "write development key grant decision failed: {error}".
kiv_base::Result<std::filesystem::path, std::string> write_development_key_grant_decision(
    const std::filesystem::path& home, const DevelopmentKeyGrantDecision& decision);

// ---- Readers (of a whole file text) ----

// The record-field readers' texts and the node UUID parse texts pass
// unchanged; nothing is checked beyond them.
kiv_base::Result<NodeEnrollmentRecord, std::string> parse_node_enrollment_record(std::string_view text);
// As above, and "unknown secret capability: {text}" from the capability list.
kiv_base::Result<DeclaredDevelopmentDevice, std::string> parse_declared_development_device(std::string_view text);

}  // namespace kiv_node
