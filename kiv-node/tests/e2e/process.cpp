/*
 * Starts the built node binary as a child process with its stdout and stderr on pipes, and
 * collects both into strings. spawn forks, rewires the child's descriptors and execs. Background
 * owns the pid and the read ends; pump, wait_for_lines, running and wait each check the child with
 * a non-blocking waitpid while pump reads whatever is ready. Only wait drains and closes the pipes
 * and sets both descriptors to -1, and the destructor checks that to decide whether stop is still
 * needed. The free helpers make temporary directories, split and read text, wait for a file to
 * appear and send one UDP datagram.
 */
#include "process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kiv_base/socket_addr.h"
#include "kiv_base/udp.h"

namespace kiv_e2e {

namespace {

// Returns the child's pid and puts the read ends in out_fd and err_fd. The pipes carry O_CLOEXEC
// so the child's copies close at exec, but the dup2 copies on descriptors 1 and 2 do not carry the
// flag, so they survive exec.
int spawn(const std::vector<std::string>& wrapper, const std::vector<std::string>& args, int& out_fd, int& err_fd) {
    int out_pipe[2], err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        // Stdin comes from /dev/null so the child never reads the test's input; if the open fails,
        // stdin stays as inherited.
        int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0) dup2(devnull, 0);
        // The command is the wrapper, then the binary, then args; e.g. wrapper {"unshare","--pid"}
        // and args {"version"} give "unshare --pid <binary> version". execvp looks argv[0] up in
        // PATH when it has no slash.
        std::vector<std::string> command = wrapper;
        command.push_back(KIV_NODE_BINARY);
        command.insert(command.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : command) argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // _exit skips the parent's atexit handlers and stdio buffers copied by fork; a failed exec
        // shows as status 127.
        _exit(127);
    }
    // The parent must close its write ends, or reads never see end of file after the child exits.
    close(out_pipe[1]);
    close(err_pipe[1]);
    out_fd = out_pipe[0];
    err_fd = err_pipe[0];
    return pid;
}

}  // namespace

Background::Background(const std::vector<std::string>& args) { pid_ = spawn({}, args, out_fd_, err_fd_); }

Background::Background(const std::vector<std::string>& wrapper, const std::vector<std::string>& args) {
    pid_ = spawn(wrapper, args, out_fd_, err_fd_);
}

// Stops when the child is not yet reaped or the pipes are still open; after wait, neither holds
// and this does nothing.
Background::~Background() {
    if (!ended_ || out_fd_ >= 0) stop();
}

// One poll, then at most one 4096-byte read per ready pipe; the rest waits for the next call.
// POLLHUP is included so output left in a closed pipe is still read. A timeout of 0 only checks.
void Background::pump(int timeout_ms) {
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    int n = poll(fds, 2, timeout_ms);
    if (n <= 0) return;
    char buf[4096];
    for (int i = 0; i < 2; ++i) {
        if (fds[i].revents & (POLLIN | POLLHUP)) {
            ssize_t r = read(fds[i].fd, buf, sizeof buf);
            if (r > 0) (i == 0 ? out_ : err_).append(buf, static_cast<std::size_t>(r));
        }
    }
}

// Counts line feeds in all of out_ on each pass; with lines = 7 it returns true once the seventh
// arrives. If the child has exited, one last pump collects its final output before the status is
// stored.
bool Background::wait_for_lines(std::size_t lines, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        std::size_t count = 0;
        for (char c : out_) count += c == '\n';
        if (count >= lines) return true;
        int st;
        if (waitpid(pid_, &st, WNOHANG) == pid_) {
            pump(100);
            ended_ = true;
            // The exit code, or -1 when a signal ended the process.
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            return false;
        }
        pump(20);
    }
    return false;
}

bool Background::running() {
    if (ended_) return false;
    int st;
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
        ended_ = true;
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        return false;
    }
    pump(0);
    return true;
}

// Polls every 20 ms. At the deadline it sends SIGKILL and then reaps with a blocking waitpid. With
// a zero timeout, a live child is killed at once. If ended_ is already set, it goes straight to
// draining.
Outcome Background::wait(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!ended_) {
        int st;
        pid_t r = waitpid(pid_, &st, WNOHANG);
        if (r == pid_) {
            ended_ = true;
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &st, 0);
            ended_ = true;
            status_ = -1;
            break;
        }
        pump(20);
    }
    // Drain what is left in the pipes.
    while (out_fd_ >= 0) {
        pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
        // Keeps reading while either pipe has data; stops when poll reports nothing or no read
        // returned bytes.
        if (poll(fds, 2, 0) <= 0) break;
        char buf[4096];
        bool any = false;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].revents & POLLIN) {
                ssize_t n = read(fds[i].fd, buf, sizeof buf);
                if (n > 0) {
                    (i == 0 ? out_ : err_).append(buf, static_cast<std::size_t>(n));
                    any = true;
                }
            }
        }
        if (!any) break;
    }
    // A later wait finds both descriptors at -1, skips the drain and returns the stored outcome
    // again.
    if (out_fd_ >= 0) close(out_fd_);
    if (err_fd_ >= 0) close(err_fd_);
    out_fd_ = err_fd_ = -1;
    return Outcome{status_, out_, err_};
}

Outcome Background::stop() {
    // A child already reaped gets no signal. Otherwise SIGTERM comes first, and SIGKILL only after
    // wait's 10 seconds.
    if (!ended_) kill(pid_, SIGTERM);
    return wait(std::chrono::seconds(10));
}

Outcome run_node(const std::vector<std::string>& args, std::chrono::milliseconds timeout) {
    Background b(args);
    return b.wait(timeout);
}

// mkdtemp replaces the XXXXXX in place, which is why the buffer must be writable.
TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kiv-e2e-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing; a failed removal is ignored.
    std::filesystem::remove_all(path_, ec);
}

// "a\nb" gives {"a","b"}, "a\n" gives {"a"}, "\n\n" gives {"",""} and "" gives {}.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        if (nl == std::string::npos) {
            out.push_back(text.substr(start));
            break;
        }
        out.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return out;
}

std::optional<std::string> read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool wait_for_file(const std::filesystem::path& path, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::error_code ec;
    // With the error_code overload, a stat error counts as "not there yet" instead of throwing.
    while (!std::filesystem::is_regular_file(path, ec)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

bool send_datagram(const std::vector<std::uint8_t>& bytes, const std::string& to) {
    auto target = kiv_base::SocketAddr::parse(to);
    if (!target) return false;
    // The source is loopback in the target's family, with port 0 so the kernel picks the port.
    auto from = kiv_base::SocketAddr::parse(target->is_ipv6() ? "[::1]:0" : "127.0.0.1:0");
    if (!from) return false;
    auto socket = kiv_base::UdpSocket::bind(*from);
    if (!socket) return false;
    auto sent = socket->send_to(bytes, *target);
    // True only when the whole buffer went out in one send.
    return sent.ok() && *sent == bytes.size();
}

}  // namespace kiv_e2e
