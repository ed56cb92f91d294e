#include "kiv_base/file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <limits>
#include <type_traits>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kiv_base/bytes.h"
#include "kiv_base/hex.h"
#include "kiv_base/integer.h"
#include "kiv_base/os_error.h"
#include "kiv_base/path.h"
#include "kiv_base/process.h"
#include "kiv_base/utf8.h"
#include "directory_sets.h"

namespace kiv_base {

namespace fs = std::filesystem;

namespace {

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes now, reporting the close's own failure (a write-back error).
    int close_checked() {
        int fd = fd_;
        fd_ = -1;
        return ::close(fd);
    }

private:
    int fd_;
};

Result<void, std::string> write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return err(last_os_error_text());
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// The system takes a path as a C string, which a NUL byte would cut short into
// the name of another file: a path that holds one names no file at all.
bool holds_nul(const fs::path& path) { return path.native().find('\0') != std::string::npos; }

Result<void, std::string> refuse_nul(const fs::path& path) {
    if (holds_nul(path)) return err(std::string("file name contained an unexpected NUL byte"));
    return {};
}

// A path with no file name ("dir/", or no path at all) names nothing a rename
// could put a file at. It is refused before anything is made: a temporary
// file for an empty target would have a name that no sweep takes for the
// program's, so one that a killed writer left would stay for good. The text
// is what the system says of the path, and for a directory what its rename
// says: the same as a write that went ahead would end with.
Result<void, std::string> refuse_no_file_name(const fs::path& path) {
    if (!path.filename().empty()) return {};
    if (path.empty()) return err(os_error_text(ENOENT));
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return err(last_os_error_text());
    return err(os_error_text(ENOTDIR));
}

std::atomic<std::uint64_t> temp_counter{0};

// The temporary file pattern's fixed ends (the whole pattern is in file.h).
constexpr std::string_view kTempPrefix = ".";
constexpr std::string_view kTempSuffix = ".tmp";
constexpr std::size_t kInstanceDigits = 16;

// An empty path names the working directory, which open() does not take.
fs::path openable_dir(const fs::path& dir) { return dir.empty() ? fs::path(".") : dir; }

// Makes a rename or mkdir in dir as lasting as what it put in place. A file
// system that cannot flush a directory (EINVAL) keeps its entries by other
// means.
Result<void, std::string> sync_directory(const fs::path& dir) {
    Fd fd(::open(openable_dir(dir).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return err(last_os_error_text());
    if (::fsync(fd.get()) != 0 && errno != EINVAL) return err(last_os_error_text());
    return {};
}

std::string instance_text(std::uint64_t instance) {
    std::uint8_t bytes[8];
    store_big_endian(bytes, instance);
    return hex_lower(bytes);
}

bool is_instance_text(std::string_view text) {
    return text.size() == kInstanceDigits &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool writer_has_ended(const AtomicWriteTempWriter& writer, const std::string& own_instance) {
    // Our own id: either this process, or one before it that the kernel gave
    // the same id (a restarted container's first process); the instance tells.
    if (writer.pid == current_pid()) return writer.instance != own_instance;
    return !process_exists(writer.pid);
}

// A writer renames its file within milliseconds of making it. One whose file
// is older than this has ended, whatever its id says now: the id may have
// gone to another process (pid 1 always lives on a host), or belong to
// another pid namespace. Should such a writer be alive after all, its rename
// fails and it reports an error; nothing is lost.
constexpr std::chrono::seconds kTempFileLifetime{3600};

// In whole seconds of time_t, which any file date fits: a date as a count of
// nanoseconds would overflow past 2262. The clock's own reading is a date
// of this era, so subtracting the lifetime from it cannot overflow.
bool is_older_than_a_writer_lives(const struct stat& st) {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    return st.st_mtim.tv_sec < now - static_cast<std::time_t>(kTempFileLifetime.count());
}

bool is_entry_of_type(int dir_fd, const dirent& entry, unsigned char type, mode_t mode_type) {
    if (entry.d_type != DT_UNKNOWN) return entry.d_type == type;
    struct stat st;
    return ::fstatat(dir_fd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && (st.st_mode & S_IFMT) == mode_type;
}

// Whether the entry, a name of the pattern, is a regular file that a writer
// has left for good. The name alone tells most of it; the age needs a stat,
// so only names whose writer may still live pay for one.
bool is_left_behind(int dir_fd, const dirent& entry, const AtomicWriteTempWriter& writer,
                    const std::string& own_instance) {
    if (writer_has_ended(writer, own_instance)) return is_entry_of_type(dir_fd, entry, DT_REG, S_IFREG);
    struct stat st;
    return ::fstatat(dir_fd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
           is_older_than_a_writer_lives(st);
}

// Deep enough for any node tree; a bound, since a bind mount can make a
// cycle on one file system.
constexpr int kMaxSweepDepth = 64;

// Sweeps the directory open as dir_fd (owned: closed here), which is dir,
// and with depth left the directories below it that lie on the same file
// system (device) as the sweep's root.
std::size_t sweep_directory(int dir_fd, const fs::path& dir, dev_t device, int depth_left,
                            const std::string& own_instance) {
    DIR* listing = ::fdopendir(dir_fd);
    if (listing == nullptr) {
        ::close(dir_fd);
        return 0;
    }
    detail::directory_set_insert(detail::DirectorySet::Swept, dir);
    std::size_t removed = 0;
    std::vector<std::string> below;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (depth_left > 0 && is_entry_of_type(dir_fd, *entry, DT_DIR, S_IFDIR)) {
            below.emplace_back(name);
            continue;
        }
        auto writer = atomic_write_temp_writer(name);
        if (!writer || !is_left_behind(dir_fd, *entry, *writer, own_instance)) continue;
        if (::unlinkat(dir_fd, entry->d_name, 0) == 0) ++removed;
    }
    for (const std::string& name : below) {
        const int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st;
        if (::fstat(fd, &st) != 0 || st.st_dev != device) {
            ::close(fd);
            continue;
        }
        removed += sweep_directory(fd, dir / name, device, depth_left - 1, own_instance);
    }
    ::closedir(listing);
    return removed;
}

std::size_t sweep(const fs::path& dir, int depth) {
    if (holds_nul(dir)) return 0;
    const int fd = ::open(openable_dir(dir).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return 0;
    }
    return sweep_directory(fd, dir, st.st_dev, depth, instance_text(current_process_instance()));
}

// Creates path and every missing parent; an existing directory is success.
// The outermost directory made, if any, is left in outermost_made.
Result<void, std::string> make_dirs(const fs::path& path, mode_t mode, std::optional<fs::path>& outermost_made) {
    if (path.empty()) return {};
    // The common case, a directory that is already there, costs one call.
    if (is_dir(path)) return {};
    auto made = [&]() -> Result<void, std::string> {
        // The parent holds an entry that no flush has covered yet.
        detail::directory_set_erase(detail::DirectorySet::Flushed, directory_parent(path).lexically_normal());
        // The recursion makes the outermost first.
        if (!outermost_made) outermost_made = path;
        return {};
    };
    if (::mkdir(path.c_str(), mode) == 0) return made();
    int e = errno;
    if (e == EEXIST && is_dir(path)) return {};
    if (e != ENOENT) return err(os_error_text(e));
    fs::path parent = path.parent_path();
    if (parent.empty() || parent == path) return err(os_error_text(e));
    KIV_TRY(make_dirs(parent, mode, outermost_made));
    if (::mkdir(path.c_str(), mode) == 0) return made();
    e = errno;
    if (e == EEXIST && is_dir(path)) return {};
    return err(os_error_text(e));
}

// Flushes dir so that its entries last, unless this process already has and
// has put no entry there since: one flush of each directory per process is
// enough for what earlier runs left unflushed.
Result<void, std::string> flush_entries(const fs::path& dir, bool new_entry) {
    const fs::path key = dir.lexically_normal();
    if (!new_entry && detail::directory_set_contains(detail::DirectorySet::Flushed, key)) return {};
    KIV_TRY(sync_directory(dir));
    detail::directory_set_insert(detail::DirectorySet::Flushed, key);
    return {};
}

template <typename Bytes>
Result<Bytes, std::string> read_whole_file(const fs::path& path) {
    constexpr bool secret = std::is_same_v<Bytes, SecretBytes>;
    KIV_TRY(refuse_nul(path));
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return err(last_os_error_text());
    Bytes out;
    std::uint8_t buf[16384];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            if constexpr (secret) wipe(buf, sizeof buf);
            return err(last_os_error_text());
        }
        if (n == 0) break;
        out.insert(out.end(), buf, buf + n);
    }
    if constexpr (secret) wipe(buf, sizeof buf);
    return out;
}

}  // namespace

Result<std::vector<std::uint8_t>, std::string> read_file_bytes(const fs::path& path) {
    return read_whole_file<std::vector<std::uint8_t>>(path);
}

Result<SecretBytes, std::string> read_secret_file(const fs::path& path) { return read_whole_file<SecretBytes>(path); }

Result<std::string, std::string> read_file_text(const fs::path& path) {
    auto bytes = read_file_bytes(path);
    if (!bytes) return err(std::move(bytes).error());
    std::string text(bytes->begin(), bytes->end());
    if (!is_valid_utf8(text)) return err(std::string("stream did not contain valid UTF-8"));
    return ok(std::move(text));
}

Result<void, std::string> create_dir_all(const fs::path& path, mode_t mode) {
    KIV_TRY(refuse_nul(path));
    std::optional<fs::path> outermost_made;
    return make_dirs(path, mode, outermost_made);
}

Result<void, std::string> create_durable_dir_all(const fs::path& given_top, const fs::path& path, mode_t mode) {
    KIV_TRY(refuse_nul(path));
    // A top that the path's text does not begin with ("./secrets" below a base
    // of "..", or a join that an absolute name replaced) names no directory on
    // the way down: the path is then its own top.
    const fs::path& top = path_starts_with_components(path, given_top) ? given_top : path;
    std::optional<fs::path> outermost_made;
    KIV_TRY(make_dirs(path, mode, outermost_made));
    // By depth (component count): every directory from the outermost made
    // down to path is new, and its parent must be flushed whatever was done
    // before; the flushes start there when that is above top.
    const std::vector<std::string_view> to = path_components(path.native());
    const std::size_t top_depth = path_components(top.native()).size();
    const std::size_t made_depth = outermost_made ? path_components(outermost_made->native()).size() : to.size() + 1;
    fs::path dir = made_depth < top_depth ? *outermost_made : top;
    for (std::size_t depth = std::min(made_depth, top_depth);; ++depth) {
        KIV_TRY(flush_entries(directory_parent(dir), depth >= made_depth));
        if (depth >= to.size()) break;
        dir /= fs::path(to[depth]);
    }
    return {};
}

Result<void, std::string> write_file_atomic(const fs::path& path, std::string_view data,
                                            std::optional<mode_t> mode, Durability durability) {
    KIV_TRY(refuse_nul(path));
    KIV_TRY(refuse_no_file_name(path));
    // A hidden name ending in ".tmp" beside the target: same file system for the
    // rename, and never mistaken for a record by a directory listing.
    const fs::path dir = path.parent_path();
    if (!detail::directory_set_contains(detail::DirectorySet::Swept, dir)) sweep(dir, 0);
    // A name that is taken (left by a process that had our id and instance,
    // however unlikely) is passed over for the next counter.
    fs::path tmp;
    int created;
    do {
        tmp = dir / atomic_write_temp_name(path.filename().native(), current_pid(), current_process_instance(),
                                           temp_counter.fetch_add(1));
        created = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode.value_or(0666));
    } while (created < 0 && errno == EEXIST);
    if (created < 0) return err(last_os_error_text());
    Fd fd(created);
    auto fail = [&](std::string text) -> Result<void, std::string> {
        ::unlink(tmp.c_str());
        return err(std::move(text));
    };
    if (mode && ::fchmod(fd.get(), *mode) != 0) return fail(last_os_error_text());
    if (auto w = write_all(fd.get(), data); !w) return fail(std::move(w).error());
    const bool durable = durability == Durability::Durable;
    if (durable && ::fsync(fd.get()) != 0) return fail(last_os_error_text());
    if (fd.close_checked() != 0) return fail(last_os_error_text());
    if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(last_os_error_text());
    if (durable) return sync_directory(dir);
    return {};
}

std::string atomic_write_temp_name(std::string_view target, pid_t pid, std::uint64_t instance,
                                   std::uint64_t counter) {
    std::string name;
    name.reserve(target.size() + 48);
    name += kTempPrefix;
    name += target;
    name += '.';
    name += std::to_string(pid);
    name += '.';
    name += instance_text(instance);
    name += '.';
    name += std::to_string(counter);
    name += kTempSuffix;
    return name;
}

std::optional<AtomicWriteTempWriter> atomic_write_temp_writer(std::string_view name) {
    if (!name.starts_with(kTempPrefix) || !name.ends_with(kTempSuffix)) return std::nullopt;
    std::string_view rest = name.substr(kTempPrefix.size(), name.size() - kTempPrefix.size() - kTempSuffix.size());
    // The fields split off from the end: the target name may hold dots and
    // digits itself.
    auto last_field = [&rest]() -> std::optional<std::string_view> {
        const std::size_t dot = rest.rfind('.');
        if (dot == std::string_view::npos) return std::nullopt;
        const std::string_view field = rest.substr(dot + 1);
        rest = rest.substr(0, dot);
        return field;
    };
    // Decimal as the writer writes it: parse_u64 would also take a leading
    // "+", or zeros before the first digit.
    auto is_number = [](std::string_view digits) {
        return !digits.starts_with('+') && (digits == "0" || !digits.starts_with('0')) && parse_u64(digits).ok();
    };
    const auto counter = last_field();
    if (!counter || !is_number(*counter)) return std::nullopt;
    // The instance makes the name one that nothing else would make: a name
    // without it (".report.20240601.3.tmp") may be anyone's.
    const auto instance = last_field();
    if (!instance || !is_instance_text(*instance)) return std::nullopt;
    const auto pid_text = last_field();
    if (!pid_text || !is_number(*pid_text) || rest.empty()) return std::nullopt;
    const std::uint64_t pid = *parse_u64(*pid_text);
    if (pid == 0 || pid > static_cast<std::uint64_t>(std::numeric_limits<pid_t>::max())) return std::nullopt;
    return AtomicWriteTempWriter{static_cast<pid_t>(pid), std::string(*instance)};
}

std::uint64_t next_atomic_write_counter() { return temp_counter.load(); }

std::size_t remove_stale_atomic_write_temps(const fs::path& dir) { return sweep(dir, 0); }

std::size_t remove_stale_atomic_write_temps_below(const fs::path& root) { return sweep(root, kMaxSweepDepth); }

Result<void, std::string> copy_file(const fs::path& from, const fs::path& to, Durability durability) {
    auto bytes = read_file_bytes(from);
    if (!bytes) return err(std::move(bytes).error());
    struct stat st;
    if (::stat(from.c_str(), &st) != 0) return err(last_os_error_text());
    std::string_view data(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    return write_file_atomic(to, data, st.st_mode & 07777, durability);
}

bool is_file(const fs::path& path) {
    std::error_code ec;
    return !holds_nul(path) && fs::is_regular_file(path, ec);
}

bool is_dir(const fs::path& path) {
    std::error_code ec;
    return !holds_nul(path) && fs::is_directory(path, ec);
}

bool path_exists(const fs::path& path) {
    std::error_code ec;
    return !holds_nul(path) && fs::exists(path, ec);
}

}  // namespace kiv_base
