/*
 * Declares how a node's persisted identity is handled. The UUID with its time attestation, and the
 * Noise static key pair, are written to and loaded from an already resolved persist layout.
 * init_node and status instead work from a home path and a network manifest. Failures are reported
 * as text.
 */
#pragma once
// The node's identity and static key pair as kept in its home, `init` and the
// status text.

#include <filesystem>
#include <string>

#include "kiv_base/result.h"
#include "kiv_governed_time/attestation.h"
#include "kiv_msg_core/noise_keypair.h"
#include "kiv_noise/keypair.h"
#include "kiv_node/network.h"
#include "kiv_node/node_uuid.h"
#include "kiv_standard_persist/standard_persist.h"

namespace kiv_node {

using kiv_standard_persist::StandardPersistLayout;

kiv_base::Result<void, std::string> write_node_identity(const StandardPersistLayout& layout, const NodeUuidV7& uuid,
                                                        const kiv_governed_time::GovernedTimeAttestation& attestation,
                                                        const kiv_msg_core::NoiseStaticKeypairRecord& keypair);
kiv_base::Result<NodeUuidV7, std::string> load_node_uuid(const StandardPersistLayout& layout);

kiv_base::Result<kiv_msg_core::NoiseStaticKeypairRecord, std::string> create_node_p2p_static_keypair();
// Computes the key pair's file path only. It returns no Result, so it cannot report whether that
// file exists.
std::filesystem::path node_p2p_static_keypair_secret_path(const StandardPersistLayout& layout);
kiv_base::Result<std::filesystem::path, std::string> write_node_p2p_static_keypair(
    const StandardPersistLayout& layout, const kiv_msg_core::NoiseStaticKeypairRecord& record);
kiv_base::Result<kiv_msg_core::NoiseStaticKeypairRecord, std::string> load_node_p2p_static_keypair(
    const StandardPersistLayout& layout);
// It returns no Result, so the conversion to the kiv_noise keypair cannot fail.
kiv_noise::Keypair p2p_static_keypair_to_snow(const kiv_msg_core::NoiseStaticKeypairRecord& record);

kiv_base::Result<void, std::string> init_node(const std::filesystem::path& home, const KivNetworkManifest& manifest);
// The status text is the success value, and a failure is a separate text.
kiv_base::Result<std::string, std::string> status(const std::filesystem::path& home,
                                                  const KivNetworkManifest& manifest);

}  // namespace kiv_node
