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
#include "kiv_base/secret.h"

namespace kiv_base {

Result<std::vector<std::uint8_t>, std::string> read_file_bytes(const std::filesystem::path& path);

// The same read for a file holding a secret: the bytes, and every buffer they
// passed through, are wiped when they are let go.
Result<SecretBytes, std::string> read_secret_file(const std::filesystem::path& path);

// A file whose content is not UTF-8 fails with "stream did not contain valid UTF-8".
Result<std::string, std::string> read_file_text(const std::filesystem::path& path);

// Whether a finished write must survive a power cut.
enum class Durability {
    // Renamed into place without a flush: for files rewritten constantly,
    // whose last version is not worth a disk round trip.
    Volatile,
    // The data reaches the disk before the rename and the rename before the
    // call returns: for what is written once or on an operator's command.
    Durable,
};

// Creates path and every missing parent; an existing directory is success.
// mode applies to the directories this call creates (before the umask).
Result<void, std::string> create_dir_all(const std::filesystem::path& path, mode_t mode = 0777);

// The same for the directories on the way to durable files, top being path
// or one of its ancestors as written (a top that path does not begin with,
// component by component, counts as path itself): every directory from top
// down to path has its
// entry flushed in its parent, whether this call made it or found it (an
// earlier run may have made it and been stopped before the flush), and so
// does every directory this call made above top. A parent that this process
// has flushed before, and made no directory in since, is not flushed again.
Result<void, std::string> create_durable_dir_all(const std::filesystem::path& top, const std::filesystem::path& path,
                                                 mode_t mode = 0777);

// Writes the whole of data to path: first into a temporary file beside it
// (a hidden name ending in ".tmp", unique per process and call), then renamed
// over path, so a reader sees the old file or the new one, never part of one.
// Without a mode the new file gets the usual 0666 less the umask; a given
// mode (the owner-only 0600 of a secret) is set exactly. Durable flushes the
// file before the rename and its directory after it.
// The first write into a directory in a process first removes the stale
// temporary files there (remove_stale_atomic_write_temps), so what a killed
// writer left is gone wherever this program writes again; a name that is
// still taken is passed over for the next one. A path with no file name
// ("dir/", or an empty one) is refused before anything is opened or made.
Result<void, std::string> write_file_atomic(const std::filesystem::path& path, std::string_view data,
                                            std::optional<mode_t> mode = std::nullopt,
                                            Durability durability = Durability::Volatile);

// Who made a temporary file of write_file_atomic, as its name tells.
struct AtomicWriteTempWriter {
    pid_t pid;
    // The writer's current_process_instance as 16 lower-case hex digits.
    std::string instance;

    bool operator==(const AtomicWriteTempWriter&) const = default;
};

// The temporary file name of write_file_atomic for a target file name:
// "." + target + "." + writer's pid + "." + instance + "." + counter + ".tmp",
// the instance as 16 lower-case hex digits.
std::string atomic_write_temp_name(std::string_view target, pid_t pid, std::uint64_t instance,
                                   std::uint64_t counter);

// The writer read from a name of that pattern, exactly as
// atomic_write_temp_name makes it; nothing for any other name (no target, an
// instance that is not 16 lower-case hex digits, a pid or counter that is not
// decimal as the writer writes it, with no sign and no leading zero, a pid of
// 0 or beyond the range of pid_t). A name without the instance, as versions
// before it wrote, is not taken for one: many of the operator's own names
// have that shape.
std::optional<AtomicWriteTempWriter> atomic_write_temp_writer(std::string_view file_name);

// The counter that this process's next write_file_atomic starts from.
std::uint64_t next_atomic_write_counter();

// Removes from dir the temporary files of write_file_atomic whose writer has
// ended: what a process killed between create and rename left behind. A
// writer has ended when no process has its pid or, for this process's own
// pid, when its instance is not this process's (an earlier process that had
// the same id); and whatever its pid, when the file was last modified more
// than an hour ago, far longer than any writer keeps one. Files of this
// process and of any other live process (which may still rename them), other
// names and anything but regular files stay. A directory that cannot be read
// or a file that cannot be removed is left as it is: tidying never stops the
// caller. Returns how many files were removed.
std::size_t remove_stale_atomic_write_temps(const std::filesystem::path& dir);

// The same for root and every directory below it on root's file system.
// root itself may be a symbolic link, which is followed: it names the tree
// where the program writes. No link below it is followed.
std::size_t remove_stale_atomic_write_temps_below(const std::filesystem::path& root);

// Copies a file's bytes and permission bits to `to`, through
// write_file_atomic.
Result<void, std::string> copy_file(const std::filesystem::path& from, const std::filesystem::path& to,
                                    Durability durability = Durability::Volatile);

bool is_file(const std::filesystem::path& path);
bool is_dir(const std::filesystem::path& path);
bool path_exists(const std::filesystem::path& path);

}  // namespace kiv_base
