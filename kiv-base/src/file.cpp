#include "kiv_base/file.h"

#include <atomic>
#include <cerrno>
#include <limits>
#include <type_traits>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kiv_base/integer.h"
#include "kiv_base/os_error.h"
#include "kiv_base/process.h"
#include "kiv_base/utf8.h"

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

std::atomic<std::uint64_t> temp_counter{0};

// The temporary file pattern's fixed ends (the whole pattern is in file.h).
constexpr std::string_view kTempPrefix = ".";
constexpr std::string_view kTempSuffix = ".tmp";

// Makes a rename in dir as lasting as the data it put in place. A file system
// that cannot flush a directory (EINVAL) keeps its entries by other means.
Result<void, std::string> sync_directory(const fs::path& dir) {
    Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return err(last_os_error_text());
    if (::fsync(fd.get()) != 0 && errno != EINVAL) return err(last_os_error_text());
    return {};
}

template <typename Bytes>
Result<Bytes, std::string> read_whole_file(const fs::path& path) {
    constexpr bool secret = std::is_same_v<Bytes, SecretBytes>;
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
    if (path.empty()) return {};
    // The common case, a directory that is already there, costs one call.
    if (is_dir(path)) return {};
    if (::mkdir(path.c_str(), mode) == 0) return {};
    int e = errno;
    if (e == EEXIST && is_dir(path)) return {};
    if (e != ENOENT) return err(os_error_text(e));
    fs::path parent = path.parent_path();
    if (parent.empty() || parent == path) return err(os_error_text(e));
    KIV_TRY(create_dir_all(parent, mode));
    if (::mkdir(path.c_str(), mode) == 0) return {};
    e = errno;
    if (e == EEXIST && is_dir(path)) return {};
    return err(os_error_text(e));
}

Result<void, std::string> write_file_atomic(const fs::path& path, std::string_view data,
                                            std::optional<mode_t> mode, Durability durability) {
    // A hidden name ending in ".tmp" beside the target: same file system for the
    // rename, and never mistaken for a record by a directory listing.
    fs::path tmp = path.parent_path() /
                   atomic_write_temp_name(path.filename().native(), current_pid(), temp_counter.fetch_add(1));
    Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode.value_or(0666)));
    if (fd.get() < 0) return err(last_os_error_text());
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
    if (durable) return sync_directory(path.has_parent_path() ? path.parent_path() : fs::path("."));
    return {};
}

std::string atomic_write_temp_name(std::string_view target, pid_t pid, std::uint64_t counter) {
    std::string name;
    name.reserve(target.size() + 32);
    name += kTempPrefix;
    name += target;
    name += '.';
    name += std::to_string(pid);
    name += '.';
    name += std::to_string(counter);
    name += kTempSuffix;
    return name;
}

std::optional<pid_t> atomic_write_temp_owner(std::string_view name) {
    if (!name.starts_with(kTempPrefix) || !name.ends_with(kTempSuffix)) return std::nullopt;
    std::string_view rest = name.substr(kTempPrefix.size(), name.size() - kTempPrefix.size() - kTempSuffix.size());
    // The counter, then the pid, split off from the end: the target name may
    // hold dots and digits itself. Each is plain digits (parse_u64 would also
    // take a leading "+").
    auto last_number = [&rest]() -> std::optional<std::string_view> {
        const std::size_t dot = rest.rfind('.');
        if (dot == std::string_view::npos) return std::nullopt;
        const std::string_view digits = rest.substr(dot + 1);
        rest = rest.substr(0, dot);
        if (digits.starts_with('+') || !parse_u64(digits)) return std::nullopt;
        return digits;
    };
    if (!last_number()) return std::nullopt;
    const auto pid_text = last_number();
    if (!pid_text || pid_text->starts_with('0') || rest.empty()) return std::nullopt;
    const std::uint64_t pid = *parse_u64(*pid_text);
    if (pid > static_cast<std::uint64_t>(std::numeric_limits<pid_t>::max())) return std::nullopt;
    return static_cast<pid_t>(pid);
}

std::size_t remove_stale_atomic_write_temps(const fs::path& dir) {
    DIR* listing = ::opendir(dir.c_str());
    if (listing == nullptr) return 0;
    const int dir_fd = ::dirfd(listing);
    std::size_t removed = 0;
    while (const dirent* entry = ::readdir(listing)) {
        auto owner = atomic_write_temp_owner(entry->d_name);
        if (!owner || process_exists(*owner)) continue;
        struct stat st;
        if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        if (::unlinkat(dir_fd, entry->d_name, 0) == 0) ++removed;
    }
    ::closedir(listing);
    return removed;
}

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
    return fs::is_regular_file(path, ec);
}

bool is_dir(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

bool path_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

}  // namespace kiv_base
