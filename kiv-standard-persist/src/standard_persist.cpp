/*
 * Builds the persist tree from its root, writes persist.toml and the running marker, and reports
 * which required entries are absent. Each public call recomputes the layout from root by path
 * joins alone; the file system is the only state the calls share. create_full makes the thirteen
 * required directories in required_dirs order and then writes persist.toml. start_instance writes
 * the marker only when missing_required_paths is empty. validate_full reports the same list with
 * the marker appended, so the expected order is create_full, then start_instance, then
 * validate_full.
 */
#include "kiv_standard_persist/standard_persist.h"

#include <utility>

#include "kiv_base/file.h"
#include "kiv_base/path.h"

namespace kiv_standard_persist {

namespace fs = std::filesystem;
using kiv_base::err;
using kiv_base::path_join;
using kiv_base::path_text;
using kiv_base::Result;

namespace {

// The secrets directory will hold the node's private key.
constexpr mode_t kSecretsDirMode = 0700;
// Written as the version value in the [persist] table of persist.toml.
constexpr int kConfigVersion = 1;

// The one place that names persist.toml; both the missing-path check and create_full use it, so
// the two cannot disagree.
fs::path config_file(const StandardPersistLayout& layout) { return path_join(layout.config, {"persist.toml"}); }

// Backslashes first, so the backslash put before a quote is not doubled again.
std::string toml_escape(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        if (c == '\\' || c == '"') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// Joins with ", " in path_text form; an empty list gives an empty string.
std::string join_paths(const std::vector<fs::path>& paths) {
    std::string out;
    for (const fs::path& p : paths) {
        if (!out.empty()) out += ", ";
        out += path_text(p);
    }
    return out;
}

}  // namespace

// Emits four tables in a fixed order, quoting every value through toml_escape. The secrets path
// names kiv-secrets.enc.json, a file that nothing here creates.
std::string StandardPersistLayout::config_toml(std::string_view scope) const {
    auto quoted = [](std::string_view value) { return "\"" + toml_escape(value) + "\""; };
    std::string out;
    out += "[persist]\n";
    out += "name = \"KIV standard persist\"\n";
    out += "version = " + std::to_string(kConfigVersion) + "\n";
    out += "scope = " + quoted(scope) + "\n";
    out += "root = " + quoted(path_text(root)) + "\n";
    out += "\n";
    out += "[secrets]\n";
    out += "storage = \"encrypted_file\"\n";
    out += "path = " + quoted(path_text(path_join(secrets, {"kiv-secrets.enc.json"}))) + "\n";
    out += "\n";
    out += "[lmdb]\n";
    out += "path = " + quoted(path_text(lmdb)) + "\n";
    out += "\n";
    out += "[ltr]\n";
    out += "path = " + quoted(path_text(ltr)) + "\n";
    return out;
}

fs::path StandardPersistLayout::kiv_node_dir() const { return status; }

fs::path StandardPersistLayout::upgrades_dir() const { return path_join(tmp, {"upgrades"}); }

fs::path StandardPersistLayout::running_marker() const { return path_join(runtime, {"standard-persist.running"}); }

// Each entry is a reference into this layout, so the array must not outlive it. The order puts
// root's children first and lists status ahead of every directory beneath it.
std::array<std::reference_wrapper<const fs::path>, 13> StandardPersistLayout::required_dirs() const {
    return {root, secrets, lmdb, ltr, repository, status, config,
            index, backups, service_registry, service_inventory, runtime, tmp};
}

// is_dir is false for a regular file, so a file standing where a directory belongs counts as
// missing; is_file likewise rejects a directory named persist.toml.
std::vector<fs::path> StandardPersistLayout::missing_required_paths() const {
    std::vector<fs::path> missing;
    for (const fs::path& dir : required_dirs()) {
        if (!kiv_base::is_dir(dir)) missing.push_back(dir);
    }
    fs::path config_path = config_file(*this);
    if (!kiv_base::is_file(config_path)) missing.push_back(std::move(config_path));
    return missing;
}

// repository, status and tmp sit beside root under base, the directories below status hang from
// it, and secrets, lmdb and ltr sit inside root. Example: root /h/kivnode/persist gives base
// /h/kivnode and config /h/kivnode/status/config.
StandardPersistLayout StandardPersist::layout() const {
    StandardPersistLayout l;
    l.root = root;
    l.base = kiv_base::directory_parent(root);
    l.repository = path_join(l.base, {"repository"});
    l.status = path_join(l.base, {"status"});
    l.config = path_join(l.status, {"config"});
    l.secrets = path_join(root, {"secrets"});
    l.lmdb = path_join(root, {"lmdb"});
    l.ltr = path_join(root, {"ltr"});
    l.index = path_join(l.status, {"index"});
    l.backups = path_join(l.status, {"backups"});
    l.service_registry = path_join(l.status, {"service-registry"});
    l.service_inventory = path_join(l.status, {"service-inventory"});
    l.runtime = path_join(l.status, {"runtime"});
    l.tmp = path_join(l.base, {"tmp"});
    return l;
}

Result<void, std::string> StandardPersist::create_full(std::string_view scope) const {
    const StandardPersistLayout l = layout();
    for (const fs::path& dir : l.required_dirs()) {
        // Comparing addresses picks out the member secrets itself, which holds even when another
        // path has the same text.
        const mode_t mode = &dir == &l.secrets ? kSecretsDirMode : 0777;
        // Returns at the first directory that cannot be made, so directories later in the order
        // are never attempted.
        if (auto made = kiv_base::create_durable_dir_all(l.base, dir, mode); !made)
            return err("create " + path_text(dir) + " failed: " + made.error());
    }
    // Runs on every call, so a repeated create_full replaces persist.toml with text for the new
    // scope.
    if (auto written = kiv_base::write_file_atomic(config_file(l), l.config_toml(scope), std::nullopt, kiv_base::Durability::Durable); !written)
        return err("write persist.toml failed: " + written.error());
    return {};
}

Result<void, std::string> StandardPersist::start_instance() const {
    const StandardPersistLayout l = layout();
    const std::vector<fs::path> missing = l.missing_required_paths();
    // The check runs before anything is written, so a failed start creates nothing, not even the
    // runtime directory.
    if (!missing.empty())
        return err("standard KIV persist cannot start because required paths are missing: " + join_paths(missing));
    if (auto written = kiv_base::write_file_atomic(l.running_marker(), "running\n", std::nullopt, kiv_base::Durability::Durable); !written)
        return err("write standard persist running marker failed: " + written.error());
    return {};
}

Result<StandardPersistLayout, std::string> StandardPersist::validate_full() const {
    StandardPersistLayout l = layout();
    std::vector<fs::path> missing = l.missing_required_paths();
    fs::path marker = l.running_marker();
    // The marker must be a regular file and is listed after everything missing_required_paths
    // reports.
    if (!kiv_base::is_file(marker)) missing.push_back(std::move(marker));
    if (!missing.empty()) return err("standard KIV persist is incomplete or not running: " + join_paths(missing));
    return l;
}

}  // namespace kiv_standard_persist
