#pragma once
// The persist tree kept on disk around one directory, the persist root: its
// fixed layout, persist.toml, the running marker, and the rules by which the
// tree is created, started and validated. Only existence and kind of the
// entries count; nothing here reads a file back.

#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kiv_base/result.h"

namespace kiv_standard_persist {

// Every path derives from the root by path arithmetic alone.
struct StandardPersistLayout {
    std::filesystem::path root;
    // The parent of the directory root names, by kiv_base::directory_parent
    // (a trailing separator or "." is passed over); a file-system root is its
    // own parent.
    std::filesystem::path base;
    std::filesystem::path repository;
    std::filesystem::path status;
    std::filesystem::path config;
    std::filesystem::path secrets;
    std::filesystem::path lmdb;
    std::filesystem::path ltr;
    std::filesystem::path index;
    std::filesystem::path backups;
    std::filesystem::path service_registry;
    std::filesystem::path service_inventory;
    std::filesystem::path runtime;
    std::filesystem::path tmp;

    // The text of persist.toml for this layout.
    std::string config_toml(std::string_view scope) const;

    // The node's own status directory (a copy of status).
    std::filesystem::path kiv_node_dir() const;
    // tmp/upgrades: the staging root of runtime upgrades.
    std::filesystem::path upgrades_dir() const;
    // runtime/standard-persist.running
    std::filesystem::path running_marker() const;

    // The thirteen required directories in creation and reporting order:
    // every path but base.
    std::array<std::reference_wrapper<const std::filesystem::path>, 13> required_dirs() const;

    // Required directories that are not existing directories, in order, then
    // persist.toml when it is not an existing regular file.
    std::vector<std::filesystem::path> missing_required_paths() const;

    bool operator==(const StandardPersistLayout&) const = default;
};

struct StandardPersist {
    std::filesystem::path root;

    StandardPersistLayout layout() const;

    // Creates the required directories (secrets readable by the owner only)
    // and writes persist.toml. Directories made before a failure stay.
    kiv_base::Result<void, std::string> create_full(std::string_view scope) const;

    // Writes the running marker when nothing required is missing.
    kiv_base::Result<void, std::string> start_instance() const;

    // The layout when the tree is complete and started; otherwise the list of
    // what is missing, the marker last.
    kiv_base::Result<StandardPersistLayout, std::string> validate_full() const;
};

}  // namespace kiv_standard_persist
