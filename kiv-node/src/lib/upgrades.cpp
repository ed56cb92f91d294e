/*
 * Reads, writes and stages runtime update manifests under a node's home. parse_update_manifest
 * requires every key and converts min_state_version and artifact_ref. stage_upgrade checks the
 * manifest against this node (network, state version, version name, presence of the artifact, home
 * layout) before writing anything. It then copies the artifact and a re-rendered manifest into a
 * directory named after the version. upgrade_preserves_standard_persist tells whether a staged
 * upgrade still points at the home's persist root.
 */
#include "kiv_node/upgrades.h"

#include <array>
#include <string_view>
#include <utility>
#include <vector>

#include "kiv_base/file.h"
#include "kiv_base/integer.h"
#include "kiv_base/key_value.h"
#include "kiv_base/path.h"
#include "kiv_node/network.h"
#include "kiv_node/paths.h"
#include "kiv_standard_persist/standard_persist.h"

namespace kiv_node {

namespace fs = std::filesystem;
using kiv_base::err;
using kiv_base::ok;
using kiv_base::Result;

namespace {

// Wraps find_key_value so that each missing key names itself in the error.
Result<std::string, std::string> manifest_value(std::string_view text, std::string_view key) {
    auto value = kiv_base::find_key_value(text, key);
    if (!value) return err("update manifest missing " + std::string(key));
    return ok(std::string(*value));
}

// The version names one directory directly under upgrades. A separator, a
// "." or ".." or an empty name would place the staged files elsewhere (even
// outside the persist tree), and a NUL byte would cut the name short at the
// system call; backslashes are refused too so that a manifest stages the same
// way on every platform.
bool is_plain_directory_name(std::string_view version) {
    if (version.empty() || version == "." || version == "..") return false;
    // The three-byte view includes the NUL; a plain literal would end before it, and NUL would
    // then go unchecked.
    return version.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

}  // namespace

Result<RuntimeUpdateManifest, std::string> parse_update_manifest(const fs::path& path) {
    auto text = kiv_base::read_file_text(path);
    if (!text) {
        return err("read update manifest " + kiv_base::path_text(path) + " failed: " + std::move(text).error());
    }
    RuntimeUpdateManifest manifest;
    std::string artifact_ref;
    std::string min_state_version;
    // Keys are read in this order and the first missing one is reported; min_state_version and
    // artifact_ref go to temporaries because they still need converting.
    const std::array<std::pair<std::string_view, std::string*>, 7> fields{{
        {"network_id", &manifest.network_id},
        {"platform", &manifest.platform},
        {"version", &manifest.version},
        {"artifact_ref", &artifact_ref},
        {"sha256", &manifest.sha256},
        {"signature", &manifest.signature},
        {"min_state_version", &min_state_version},
    }};
    for (const auto& [key, field] : fields) {
        auto value = manifest_value(*text, key);
        if (!value) return err(std::move(value).error());
        *field = std::move(*value);
    }
    // Parsed only after every string key is present, so a missing key is reported before a bad
    // number; a value outside the u32 range fails here.
    auto state_version = kiv_base::parse_u32(min_state_version);
    if (!state_version) return err(std::string("invalid min_state_version"));
    manifest.min_state_version = *state_version;
    // rollback_ref is also required, but it is checked after min_state_version is parsed.
    auto rollback_ref = manifest_value(*text, "rollback_ref");
    if (!rollback_ref) return err(std::move(rollback_ref).error());
    manifest.rollback_ref = std::move(*rollback_ref);
    manifest.artifact_ref = fs::path(artifact_ref);
    return manifest;
}

// Writes the same keys that parse_update_manifest requires, with every value quoted except
// min_state_version, which is written as a bare number.
std::string render_update_manifest(const RuntimeUpdateManifest& manifest) {
    std::string out;
    out += "network_id=\"" + manifest.network_id + "\"\n";
    out += "platform=\"" + manifest.platform + "\"\n";
    out += "version=\"" + manifest.version + "\"\n";
    out += "artifact_ref=\"" + kiv_base::path_text(manifest.artifact_ref) + "\"\n";
    out += "sha256=\"" + manifest.sha256 + "\"\n";
    out += "signature=\"" + manifest.signature + "\"\n";
    out += "min_state_version=" + std::to_string(manifest.min_state_version) + "\n";
    out += "rollback_ref=\"" + manifest.rollback_ref + "\"\n";
    return out;
}

// Every check runs before the first write, so a refused manifest leaves the home untouched.
Result<StagedUpgrade, std::string> stage_upgrade(const fs::path& home, const RuntimeUpdateManifest& manifest) {
    if (manifest.network_id != kDefaultTestnetNetworkId) {
        return err("update network mismatch: expected " + std::string(kDefaultTestnetNetworkId) + ", got " +
                   manifest.network_id);
    }
    // A manifest may require at most this node's state version: requiring exactly
    // kNodeStateVersion passes, and requiring kNodeStateVersion + 1 fails.
    if (manifest.min_state_version > kNodeStateVersion) {
        return err("state version " + std::to_string(kNodeStateVersion) + " is below required " +
                   std::to_string(manifest.min_state_version));
    }
    if (!is_plain_directory_name(manifest.version)) return err("invalid upgrade version: " + manifest.version);
    if (!kiv_base::is_file(manifest.artifact_ref)) {
        return err("upgrade artifact missing: " + kiv_base::path_text(manifest.artifact_ref));
    }
    auto layout = validate_home(home);
    if (!layout) return err(std::move(layout).error());

    // Only stage_dir is written below; active_runtime and previous_runtime are computed and
    // returned to the caller.
    StagedUpgrade staged{
        .stage_dir = kiv_base::path_join(layout->upgrades_dir(), {manifest.version}),
        .active_runtime = kiv_base::path_join(layout->runtime, {"active"}),
        .previous_runtime = kiv_base::path_join(layout->runtime, {"previous"}),
        .persist_root = layout->root,
    };
    if (auto made = kiv_base::create_durable_dir_all(layout->base, staged.stage_dir); !made) {
        return err("create stage dir failed: " + std::move(made).error());
    }
    // The artifact is stored under a fixed name, so the staged layout does not depend on the
    // source file's name.
    if (auto copied = kiv_base::copy_file(manifest.artifact_ref, kiv_base::path_join(staged.stage_dir, {"kiv-node.artifact"}),
                                              kiv_base::Durability::Durable);
        !copied) {
        return err("stage artifact failed: " + std::move(copied).error());
    }
    // The manifest is re-rendered from the parsed fields rather than copied from the source file.
    if (auto written = kiv_base::write_file_atomic(kiv_base::path_join(staged.stage_dir, {"manifest.txt"}),
                                                   render_update_manifest(manifest), std::nullopt, kiv_base::Durability::Durable);
        !written) {
        return err("write staged manifest failed: " + std::move(written).error());
    }
    return staged;
}

// Compares path components rather than raw strings; the two roots match only when each component
// is equal.
bool upgrade_preserves_standard_persist(const StagedUpgrade& staged, const fs::path& home) {
    const fs::path root = persist_root(home);
    return kiv_base::path_components(staged.persist_root.native()) == kiv_base::path_components(root.native());
}

}  // namespace kiv_node
