#pragma once
// Runtime upgrades: the runtime update manifest (a key=value text), its
// rendered form, and staging: the artifact and the manifest are copied into a
// directory named after the version under the persist tree's upgrades
// directory. Nothing verifies the digest or the signature, and nothing
// switches the running program; the active and previous runtime paths are
// only computed and reported.

#include <cstdint>
#include <filesystem>
#include <string>

#include "kiv_base/result.h"

namespace kiv_node {

// The node's own state version, the one node-state.json records.
inline constexpr std::uint32_t kNodeStateVersion = 1;

struct RuntimeUpdateManifest {
    // Staging accepts only the default test network.
    std::string network_id;
    std::string platform;
    // Names the stage directory.
    std::string version;
    // A relative path is taken from the working directory.
    std::filesystem::path artifact_ref;
    // Carried only: never computed, compared or verified.
    std::string sha256;
    std::string signature;
    // The lowest node state version the upgrade accepts.
    std::uint32_t min_state_version = 0;
    std::string rollback_ref;

    bool operator==(const RuntimeUpdateManifest&) const = default;
};

struct StagedUpgrade {
    // upgrades/{version}
    std::filesystem::path stage_dir;
    // runtime/active and runtime/previous: never created, read or written.
    std::filesystem::path active_runtime;
    std::filesystem::path previous_runtime;
    // The home's persist root.
    std::filesystem::path persist_root;

    bool operator==(const StagedUpgrade&) const = default;
};

// Reads the manifest file at path. Errors: "read update manifest {path}
// failed: {error}", "update manifest missing {key}" (keys looked up in field
// order, rollback_ref after min_state_version is read), "invalid
// min_state_version".
kiv_base::Result<RuntimeUpdateManifest, std::string> parse_update_manifest(const std::filesystem::path& path);

// The eight lines network_id, platform, version, artifact_ref, sha256,
// signature, min_state_version (unquoted), rollback_ref, each ended by a line
// feed; texts inserted without escaping.
std::string render_update_manifest(const RuntimeUpdateManifest& manifest);

// Checks the manifest against the node and the home, then creates
// upgrades/{version} and writes kiv-node.artifact (a byte copy of the
// artifact) and manifest.txt (the rendered manifest) into it, replacing
// earlier ones. Every check comes before anything is written; a failure while
// writing leaves what was made before it.
// Errors, in check order: "update network mismatch: expected kiv-testnet-001,
// got {network_id}", "state version 1 is below required {min_state_version}",
// "invalid upgrade version: {version}" (a version that is not one plain
// directory name), "upgrade artifact missing: {artifact_ref}", the persist
// validation text unchanged, "create stage dir failed: {error}", "stage
// artifact failed: {error}", "write staged manifest failed: {error}".
kiv_base::Result<StagedUpgrade, std::string> stage_upgrade(const std::filesystem::path& home,
                                                           const RuntimeUpdateManifest& manifest);

// Whether the staged upgrade's persist root is the home's persist root,
// compared component by component (doubled and trailing separators and
// inner "." components make no difference; nothing is resolved).
bool upgrade_preserves_standard_persist(const StagedUpgrade& staged, const std::filesystem::path& home);

}  // namespace kiv_node
