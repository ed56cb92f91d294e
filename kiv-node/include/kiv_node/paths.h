#pragma once
// The node's places under its home, the choice of the home itself, the base36
// text of a member id, and the wall clock as Unix milliseconds. The path
// helpers only compute paths; none touches the file system, except
// validate_home, the one check of a home's persist tree.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "kiv_base/result.h"
#include "kiv_standard_persist/standard_persist.h"

namespace kiv_node {

// home/kivnode
std::filesystem::path kiv_node_root(const std::filesystem::path& home);
// home/kivnode/persist: the persist root every home-touching operation uses.
std::filesystem::path persist_root(const std::filesystem::path& home);
// home/kivnode/status
std::filesystem::path node_status_root(const std::filesystem::path& home);
// home/kivnode/repository
std::filesystem::path node_repository_root(const std::filesystem::path& home);
// dir/members
std::filesystem::path members_root(const std::filesystem::path& dir);
// dir/members/{base36 member id}
std::filesystem::path member_home(const std::filesystem::path& dir, std::uint64_t member_id);

// The governance places in the node's status directory (home/kivnode/status,
// the layout's kiv_node_dir).
// status/enrollment
std::filesystem::path enrollment_dir(const std::filesystem::path& status_dir);
// status/enrollment/pending-node-enrollment.json
std::filesystem::path pending_node_enrollment_file(const std::filesystem::path& status_dir);
// status/governance
std::filesystem::path governance_dir(const std::filesystem::path& status_dir);
// status/governance/development-devices
std::filesystem::path development_devices_dir(const std::filesystem::path& status_dir);
// status/governance/key-grants
std::filesystem::path key_grants_dir(const std::filesystem::path& status_dir);

// The layout of the home's persist tree when that tree is complete and
// started; otherwise the standard persist's list of what is missing. Every
// operation on an existing home starts here.
kiv_base::Result<kiv_standard_persist::StandardPersistLayout, std::string> validate_home(
    const std::filesystem::path& home);

// The given home unchanged, else the built-in default "/var/lib/kiv-node".
// Nothing else (no environment variable) is consulted.
std::filesystem::path kiv_home_from_arg(const std::optional<std::filesystem::path>& arg);

// Lower-case base36, most significant digit first, "0" for zero.
std::string base36_member_id(std::uint64_t member_id);

// Milliseconds since the Unix epoch, read once from the wall clock.
kiv_base::Result<std::uint64_t, std::string> unix_time_ms();

}  // namespace kiv_node
