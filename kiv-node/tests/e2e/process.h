#pragma once
// Runs the built kiv-node binary as a child process, for end-to-end tests.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kiv_e2e {

struct Outcome {
    int status = -1;  // exit status; -1 when the process did not exit normally
    std::string out;
    std::string err;
};

// Runs kiv-node with args and waits for it to end (killed after timeout).
Outcome run_node(const std::vector<std::string>& args,
                 std::chrono::milliseconds timeout = std::chrono::seconds(30));

// A kiv-node process left running in the background, its output collected
// until it ends.
class Background {
public:
    explicit Background(const std::vector<std::string>& args);
    // kiv-node run by another program: wrapper (looked up in PATH) with its
    // arguments, then the binary and args.
    Background(const std::vector<std::string>& wrapper, const std::vector<std::string>& args);
    ~Background();
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    // Waits until stdout holds at least `lines` line feeds; false on timeout
    // or when the process ended first.
    bool wait_for_lines(std::size_t lines, std::chrono::milliseconds timeout);
    // Waits for the process to end by itself (killed after timeout).
    Outcome wait(std::chrono::milliseconds timeout);
    // Ends the process with SIGTERM and collects what it printed.
    Outcome stop();
    // Collects what is waiting in the pipes; false once the process has ended.
    bool running();
    const std::string& out_so_far() const { return out_; }
    int pid() const { return pid_; }

private:
    void pump(int timeout_ms);
    int pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    std::string out_;
    std::string err_;
    int status_ = -1;
    bool ended_ = false;
};

// A fresh temporary directory, removed with everything in it at destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

std::vector<std::string> lines_of(const std::string& text);

// The whole file as bytes; nothing when it cannot be read.
std::optional<std::string> read_text(const std::filesystem::path& path);

// Waits until path is a regular file (the writers rename whole files into
// place, so a file that exists is complete).
bool wait_for_file(const std::filesystem::path& path, std::chrono::milliseconds timeout);

// Sends bytes as one UDP datagram from an ephemeral loopback port to the given
// address text ("[::1]:7001"); false when the send failed.
bool send_datagram(const std::vector<std::uint8_t>& bytes, const std::string& to);

}  // namespace kiv_e2e
