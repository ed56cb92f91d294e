#pragma once
// Whole-file reads and writes and directory creation. Errors are the
// operating system's text (os_error_text) unless stated otherwise.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "kiv_base/result.h"

namespace kiv_base {

Result<std::vector<std::uint8_t>, std::string> read_file_bytes(const std::filesystem::path& path);

// A file whose content is not UTF-8 fails with "stream did not contain valid UTF-8".
Result<std::string, std::string> read_file_text(const std::filesystem::path& path);

// Creates path and every missing parent; an existing directory is success.
// mode applies to the directories this call creates (before the umask).
Result<void, std::string> create_dir_all(const std::filesystem::path& path, mode_t mode = 0777);

// Whether a finished write must survive a power cut.
enum class Durability {
    // Renamed into place without a flush: for files rewritten constantly,
    // whose last version is not worth a disk round trip.
    Volatile,
    // The data reaches the disk before the rename and the rename before the
    // call returns: for what is written once or on an operator's command.
    Durable,
};

// Writes the whole of data to path: first into a temporary file beside it
// (a hidden name ending in ".tmp", unique per process and call), then renamed
// over path, so a reader sees the old file or the new one, never part of one.
// Without a mode the new file gets the usual 0666 less the umask; a given
// mode (the owner-only 0600 of a secret) is set exactly. Durable flushes the
// file before the rename and its directory after it.
Result<void, std::string> write_file_atomic(const std::filesystem::path& path, std::string_view data,
                                            std::optional<mode_t> mode = std::nullopt,
                                            Durability durability = Durability::Volatile);

// Copies a file's bytes and permission bits to `to`, through
// write_file_atomic.
Result<void, std::string> copy_file(const std::filesystem::path& from, const std::filesystem::path& to,
                                    Durability durability = Durability::Volatile);

bool is_file(const std::filesystem::path& path);
bool is_dir(const std::filesystem::path& path);
bool path_exists(const std::filesystem::path& path);

}  // namespace kiv_base
