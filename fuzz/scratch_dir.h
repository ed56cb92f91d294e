#pragma once
// A directory of the fuzzing process's own for readers that take a path: made
// once, in /dev/shm when that is usable (no disk traffic per input), else in
// the system's temporary directory, and removed when the process exits
// normally (a crashing run leaves it for inspection).

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "kiv_base/file.h"

namespace fuzz {

class ScratchDir {
public:
    ScratchDir() {
        namespace fs = std::filesystem;
        std::error_code ec;
        fs::path base = fs::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0
                            ? fs::path("/dev/shm")
                            : fs::temp_directory_path();
        path_ = base / ("kiv-fuzz-" + std::to_string(::getpid()));
        fs::remove_all(path_, ec);
        if (!fs::create_directories(path_, ec)) std::abort();
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline const ScratchDir& scratch_dir() {
    static const ScratchDir dir;
    return dir;
}

// Writes text to name inside dir (the scratch directory by default); a failed
// write is the harness's fault, not a finding about the code under test.
inline std::filesystem::path write_scratch_file(std::string_view text, std::string_view name,
                                                const std::filesystem::path& dir = scratch_dir().path()) {
    const std::filesystem::path path = dir / std::string(name);
    if (!kiv_base::write_file_atomic(path, text).ok()) std::abort();
    return path;
}

inline std::string_view input_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

}  // namespace fuzz
