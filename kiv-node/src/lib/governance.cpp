/*
 * Decides node enrollment and development key grants from governed time attestations, network
 * manifests and the founder's key policy. stage_pending_node_enrollment derives a UUID from the
 * attested time and writes a pending record with a placeholder seed signature.
 * evaluate_node_enrollment later judges such a record against the manifest, the seed's observation
 * time and a supplied signature. founder_key_repository_policy builds the founder's fixed policy,
 * and evaluate_development_key_request checks a request and the declared devices against it. Both
 * evaluators run every check, gather one reason per failure, accept only when none failed and
 * write nothing.
 */
#include "kiv_node/governance.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "kiv_base/path.h"
#include "kiv_base/text.h"
#include "kiv_node/paths.h"
#include "kiv_standard_persist/standard_persist.h"

namespace kiv_node {

namespace fs = std::filesystem;
using kiv_base::err;
using kiv_base::Result;
using kiv_governed_time::GovernedTimeAttestation;

namespace {

constexpr std::string_view kPendingSeedSignature = "pending-seed-signature";
constexpr std::string_view kKivInfoTimeSource = "kivinfo/time";
constexpr std::string_view kPendingSignaturePrefix = "pending-";

// Caps at the maximum instead of wrapping: with a = max - 5 and b = 10, b exceeds 5 and max is
// returned, where a plain sum would wrap to 4.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    return b > max - a ? max : a + b;
}

// Present and not a placeholder; the prefix test is on the text as stored.
bool signed_kiv_info_time(const GovernedTimeAttestation& a) {
    // The source must equal "kivinfo/time" exactly. A blank signature, or one beginning with
    // "pending-" as the staged seed placeholder does, counts as unsigned.
    return a.source == kKivInfoTimeSource && !kiv_base::is_blank(a.signature) &&
           !a.signature.starts_with(kPendingSignaturePrefix);
}

// The attested time may lie at most T after the seed's observation, and the
// observation at most T after the attestation's validity ends.
bool kiv_info_time_within_seed_observation(const GovernedTimeAttestation& a, std::uint64_t seed_observed_unix_ms,
                                           std::uint64_t tolerance_ms) {
    // With an observation of 5000 and a tolerance of 1000, unix_ms may be at most 6000 and
    // valid_until_unix_ms must be at least 4000. Saturation keeps values near the maximum from
    // wrapping round and passing.
    return a.unix_ms <= saturating_add(seed_observed_unix_ms, tolerance_ms) &&
           seed_observed_unix_ms <= saturating_add(a.valid_until_unix_ms, tolerance_ms);
}

// A linear search; duplicate entries in the list change nothing.
bool holds(const std::vector<SecretCapability>& capabilities, SecretCapability capability) {
    return std::find(capabilities.begin(), capabilities.end(), capability) != capabilities.end();
}

}  // namespace

// Home validation, then UUID generation, then the write: the first two fail before anything
// touches disk.
Result<NodeEnrollmentRecord, std::string> stage_pending_node_enrollment(const fs::path& home, std::string network_id,
                                                                        GovernedTimeAttestation attestation,
                                                                        std::string installer_sha256,
                                                                        std::string runtime_sha256,
                                                                        std::string device_public_key) {
    auto layout = validate_home(home);
    if (!layout) return err(std::move(layout).error());

    // A time that does not fit the UUID's 48-bit field is refused here, before
    // anything is written, rather than stored truncated.
    auto uuid = NodeUuidV7::generate(attestation.unix_ms);
    if (!uuid) return err(std::move(uuid).error());

    NodeEnrollmentRecord record;
    record.network_id = std::move(network_id);
    record.time_attestation = std::move(attestation);
    record.installer_sha256 = std::move(installer_sha256);
    record.runtime_sha256 = std::move(runtime_sha256);
    record.device_public_key = std::move(device_public_key);
    record.seed_signature = std::string(kPendingSeedSignature);
    record.node_uuid_v7 = *uuid;
    // Taken from the generated UUID, so at staging it equals the UUID's own time prefix.
    record.node_uuid_timestamp_ms = uuid->timestamp_ms();
    // Zero until a seed's observation; evaluation uses its own seed_observed_unix_ms argument
    // instead.
    record.seed_observed_at_unix_ms = 0;

    // The record is returned only once the write has succeeded; a failed write gives its error,
    // and the generated UUID is then lost.
    KIV_TRY(write_pending_node_enrollment(*layout, record));
    return record;
}

bool node_uuid_timestamp_within_attestation(const NodeUuidV7& node_uuid, const GovernedTimeAttestation& attestation,
                                            std::uint64_t tolerance_ms) {
    return kiv_governed_time::within_tolerance(node_uuid.timestamp_ms(), attestation.unix_ms, tolerance_ms);
}

// Every check runs, so reasons lists all failures in this fixed order: a record of another network
// with a blank installer hash gives NetworkMismatch, then MissingInstallerSha256. The seed
// observation time also serves as the decision time.
NodeEnrollmentDecision evaluate_node_enrollment(const NodeEnrollmentRecord& record,
                                                const KivNetworkManifest& manifest,
                                                const NodeUuidV7& seed_node_uuid,
                                                std::uint64_t seed_observed_unix_ms,
                                                std::uint64_t node_uuid_time_tolerance_ms,
                                                std::uint64_t kiv_info_seed_time_tolerance_ms,
                                                std::string seed_signature) {
    using Reason = NodeEnrollmentReason;
    const GovernedTimeAttestation& a = record.time_attestation;
    std::vector<Reason> reasons;

    if (record.network_id != manifest.network_id) reasons.push_back(Reason::NetworkMismatch);
    if (!signed_kiv_info_time(a)) reasons.push_back(Reason::UnsignedOrPendingKivInfoTime);
    // The UUID's own prefix, never the stored node_uuid_timestamp_ms.
    if (!node_uuid_timestamp_within_attestation(record.node_uuid_v7, a, node_uuid_time_tolerance_ms))
        reasons.push_back(Reason::NodeUuidTimeOutsideTolerance);
    if (!kiv_info_time_within_seed_observation(a, seed_observed_unix_ms, kiv_info_seed_time_tolerance_ms))
        reasons.push_back(Reason::KivInfoTimeOutsideSeedObservedTolerance);
    if (kiv_base::is_blank(record.installer_sha256)) reasons.push_back(Reason::MissingInstallerSha256);
    if (kiv_base::is_blank(record.runtime_sha256)) reasons.push_back(Reason::MissingRuntimeSha256);
    if (kiv_base::is_blank(record.device_public_key)) reasons.push_back(Reason::MissingDevicePublicKey);
    // The argument, not the record's staging placeholder.
    if (kiv_base::is_blank(seed_signature)) reasons.push_back(Reason::MissingSeedSignature);

    // Acceptance copies the record's fields, but the seed signature comes from the argument, and
    // node_uuid_timestamp_ms is the stored value, not recomputed.
    if (reasons.empty()) {
        NodeEnrollmentDecision::Accepted accepted;
        accepted.network_id = record.network_id;
        accepted.time_attestation = record.time_attestation;
        accepted.installer_sha256 = record.installer_sha256;
        accepted.runtime_sha256 = record.runtime_sha256;
        accepted.device_public_key = record.device_public_key;
        accepted.seed_signature = std::move(seed_signature);
        accepted.node_uuid_v7 = record.node_uuid_v7;
        accepted.node_uuid_timestamp_ms = record.node_uuid_timestamp_ms;
        accepted.seed_node_uuid_v7 = seed_node_uuid;
        accepted.seed_observed_at_unix_ms = seed_observed_unix_ms;
        accepted.accepted_at_unix_ms = seed_observed_unix_ms;
        return NodeEnrollmentDecision{std::move(accepted)};
    }
    NodeEnrollmentDecision::Rejected rejected;
    rejected.network_id = record.network_id;
    rejected.reasons = std::move(reasons);
    rejected.seed_signature = std::move(seed_signature);
    rejected.node_uuid_v7 = record.node_uuid_v7;
    rejected.seed_node_uuid_v7 = seed_node_uuid;
    rejected.seed_observed_at_unix_ms = seed_observed_unix_ms;
    rejected.rejected_at_unix_ms = seed_observed_unix_ms;
    return NodeEnrollmentDecision{std::move(rejected)};
}

// Only the network id and the founder UUID vary. The repository is always persist_root/secrets,
// and the founder holds all six capabilities as sole initial authority, so a policy built here
// never triggers FounderRepositoryNotSoleInitialAuthority.
FounderKeyRepositoryPolicy founder_key_repository_policy(const fs::path& home, std::string network_id,
                                                         const NodeUuidV7& founder_node_uuid) {
    FounderKeyRepositoryPolicy policy;
    policy.network_id = std::move(network_id);
    policy.repository_root = kiv_base::path_join(persist_root(home), {"secrets"});
    policy.held_capabilities = {
        SecretCapability::HetznerApi,     SecretCapability::BunnyArtifactWrite,
        SecretCapability::NamecheapDns,   SecretCapability::KivInfoPublish,
        SecretCapability::RuntimeSigning, SecretCapability::SeedEnrollmentSigning,
    };
    policy.founder_node_uuid = founder_node_uuid;
    policy.sole_initial_authority = true;
    return policy;
}

// As with enrollment, every check runs. NetworkMismatch can appear twice: a request whose network
// differs from both the policy's and the declared device's network records it once for each.
DevelopmentKeyGrantDecision evaluate_development_key_request(const FounderKeyRepositoryPolicy& policy,
                                                             const std::vector<DeclaredDevelopmentDevice>& devices,
                                                             const DevelopmentKeyRequest& request,
                                                             std::string encrypted_secret_ref) {
    using Reason = DevelopmentKeyGrantReason;
    std::vector<Reason> reasons;

    if (request.network_id != policy.network_id) reasons.push_back(Reason::NetworkMismatch);
    if (!policy.sole_initial_authority) reasons.push_back(Reason::FounderRepositoryNotSoleInitialAuthority);
    if (!holds(policy.held_capabilities, request.capability)) reasons.push_back(Reason::CapabilityNotHeldByFounder);
    if (kiv_base::is_blank(request.request_signature)) reasons.push_back(Reason::MissingRequestSignature);
    // The session text itself is not examined: an empty one is still a session.
    if (!request.transport_session)
        reasons.push_back(Reason::NotKivP2pUdpSession);
    else if (request.session_node_uuid != request.requesting_node_uuid)
        reasons.push_back(Reason::SessionNodeMismatch);

    // The first device with the requester's UUID decides; later entries with the same UUID are
    // ignored.
    auto device = std::find_if(devices.begin(), devices.end(), [&](const DeclaredDevelopmentDevice& d) {
        return d.node_uuid_v7 == request.requesting_node_uuid;
    });
    // Without a declared device the device-side checks are skipped, so DeviceNotDeclared is then
    // the only device reason.
    if (device == devices.end()) {
        reasons.push_back(Reason::DeviceNotDeclared);
    } else {
        if (device->network_id != request.network_id) reasons.push_back(Reason::NetworkMismatch);
        // A blank founder signature is treated like a declaration by another founder.
        if (device->declared_by_founder_node_uuid_v7 != policy.founder_node_uuid ||
            kiv_base::is_blank(device->founder_signature))
            reasons.push_back(Reason::FounderDeclarationMismatch);
        if (!holds(device->allowed_capabilities, request.capability))
            reasons.push_back(Reason::CapabilityNotAllowedForDevice);
    }

    if (reasons.empty()) {
        DevelopmentKeyGrantDecision::Accepted accepted;
        accepted.network_id = request.network_id;
        accepted.encrypted_secret_ref = std::move(encrypted_secret_ref);
        // Always set here, because a missing session adds NotKivP2pUdpSession and so keeps reasons
        // from being empty.
        accepted.transport_session_id = *request.transport_session;
        accepted.requesting_node_uuid_v7 = request.requesting_node_uuid;
        accepted.granted_by_founder_node_uuid_v7 = policy.founder_node_uuid;
        accepted.capability = request.capability;
        return DevelopmentKeyGrantDecision{std::move(accepted)};
    }
    // A rejection carries neither the secret reference nor the session id.
    DevelopmentKeyGrantDecision::Rejected rejected;
    rejected.network_id = request.network_id;
    rejected.reasons = std::move(reasons);
    rejected.requesting_node_uuid_v7 = request.requesting_node_uuid;
    rejected.capability = request.capability;
    return DevelopmentKeyGrantDecision{std::move(rejected)};
}

}  // namespace kiv_node
