/*
 * Maps a node's home directory to the fixed tree under its kivnode folder (persist, status and
 * repository), to per-member folders, and to enrollment and governance subfolders of a status
 * directory. It also supplies the default home and the current wall-clock time in milliseconds.
 * The helpers only join path parts; only validate_home looks at the disk, by checking the persist
 * tree.
 */
#include "kiv_node/paths.h"

#include "kiv_base/clock.h"
#include "kiv_base/path.h"
#include "kiv_utils/member_id.h"

namespace kiv_node {

namespace fs = std::filesystem;
using kiv_base::path_join;

fs::path kiv_node_root(const fs::path& home) { return path_join(home, {"kivnode"}); }

fs::path persist_root(const fs::path& home) { return path_join(home, {"kivnode", "persist"}); }

fs::path node_status_root(const fs::path& home) { return path_join(home, {"kivnode", "status"}); }

fs::path node_repository_root(const fs::path& home) { return path_join(home, {"kivnode", "repository"}); }

fs::path members_root(const fs::path& dir) { return path_join(dir, {"members"}); }

fs::path member_home(const fs::path& dir, std::uint64_t member_id) {
    // The folder is named by the base36 text of the id, so a given id always maps to the same
    // folder.
    return path_join(dir, {"members", base36_member_id(member_id)});
}

fs::path enrollment_dir(const fs::path& status_dir) { return path_join(status_dir, {"enrollment"}); }

fs::path pending_node_enrollment_file(const fs::path& status_dir) {
    return path_join(enrollment_dir(status_dir), {"pending-node-enrollment.json"});
}

fs::path governance_dir(const fs::path& status_dir) { return path_join(status_dir, {"governance"}); }

fs::path development_devices_dir(const fs::path& status_dir) {
    return path_join(governance_dir(status_dir), {"development-devices"});
}

fs::path key_grants_dir(const fs::path& status_dir) { return path_join(governance_dir(status_dir), {"key-grants"}); }

kiv_base::Result<kiv_standard_persist::StandardPersistLayout, std::string> validate_home(const fs::path& home) {
    // The persist root is home/kivnode/persist; a failed check passes its error text through
    // unchanged, and a passing one gives the layout that the other modules start from.
    return kiv_standard_persist::StandardPersist{persist_root(home)}.validate_full();
}

fs::path kiv_home_from_arg(const std::optional<fs::path>& arg) {
    if (arg) return *arg;
    // With no argument given, the home falls back to a fixed system directory.
    return fs::path("/var/lib/kiv-node");
}

std::string base36_member_id(std::uint64_t member_id) { return kiv_utils::member_id::encode_base36(member_id); }

kiv_base::Result<std::uint64_t, std::string> unix_time_ms() {
    // The clock's nanosecond count is a signed 64-bit number, so its
    // milliseconds always fit in 64 bits: the one failure left is a wall
    // clock set before the epoch.
    if (auto now = kiv_base::wall_clock_unix_ms()) return *now;
    return kiv_base::err(std::string("system clock is before Unix epoch: second time provided was later than self"));
}

}  // namespace kiv_node
