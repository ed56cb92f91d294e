#pragma once
// The node's governance rules: staging a node enrollment from a time
// attestation, evaluating a staged enrollment against the network and the
// observing seed, the founder's key repository policy, and evaluating a
// development key request against that policy and the declared devices.
// The evaluators and the policy are pure: no clock, no file, no signature
// check; a signature counts by being present (not blank). Every problem they
// find is a reason in the decision, in the order of the checks.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "kiv_base/result.h"
#include "kiv_governed_time/attestation.h"
#include "kiv_node/governance_records.h"
#include "kiv_node/network.h"
#include "kiv_node/node_uuid.h"

namespace kiv_node {

// Validates the home's persist tree, mints a node UUID at the attested time,
// and writes the pending enrollment (replacing any earlier one). Fails with
// the validation's text, the UUID's text for an attested time of 2^48 ms or
// more (before anything is written), or the pending writer's texts.
kiv_base::Result<NodeEnrollmentRecord, std::string> stage_pending_node_enrollment(
    const std::filesystem::path& home, std::string network_id,
    kiv_governed_time::GovernedTimeAttestation attestation, std::string installer_sha256,
    std::string runtime_sha256, std::string device_public_key);

// The decision time is the seed's observation time, never the clock's.
NodeEnrollmentDecision evaluate_node_enrollment(const NodeEnrollmentRecord& record,
                                                const KivNetworkManifest& manifest,
                                                const NodeUuidV7& seed_node_uuid,
                                                std::uint64_t seed_observed_unix_ms,
                                                std::uint64_t node_uuid_time_tolerance_ms,
                                                std::uint64_t kiv_info_seed_time_tolerance_ms,
                                                std::string seed_signature);

// The UUID's 48-bit time prefix against the attested time; a difference equal
// to the tolerance passes.
bool node_uuid_timestamp_within_attestation(const NodeUuidV7& node_uuid,
                                            const kiv_governed_time::GovernedTimeAttestation& attestation,
                                            std::uint64_t tolerance_ms);

// The founder holds every capability and is the sole initial authority; the
// repository root is {persist root}/secrets, a path only.
FounderKeyRepositoryPolicy founder_key_repository_policy(const std::filesystem::path& home,
                                                         std::string network_id,
                                                         const NodeUuidV7& founder_node_uuid);

// Only the first device whose node UUID is the requester's counts. The secret
// reference is kept only in an accepted decision.
DevelopmentKeyGrantDecision evaluate_development_key_request(const FounderKeyRepositoryPolicy& policy,
                                                             const std::vector<DeclaredDevelopmentDevice>& devices,
                                                             const DevelopmentKeyRequest& request,
                                                             std::string encrypted_secret_ref);

}  // namespace kiv_node
