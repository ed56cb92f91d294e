#pragma once
// The node's places under its home, the choice of the home itself, the base36
// text of a member id, and the wall clock as Unix milliseconds. The path
// helpers only compute paths; none touches the file system.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "kiv_base/result.h"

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

// The given home unchanged, else the built-in default "/var/lib/kiv-node".
// Nothing else (no environment variable) is consulted.
std::filesystem::path kiv_home_from_arg(const std::optional<std::filesystem::path>& arg);

// Lower-case base36, most significant digit first, "0" for zero.
std::string base36_member_id(std::uint64_t member_id);

// Milliseconds since the Unix epoch, read once from the wall clock.
kiv_base::Result<std::uint64_t, std::string> unix_time_ms();

}  // namespace kiv_node
