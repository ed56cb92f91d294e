/*
 * Wraps a UDP socket descriptor: bind opens and binds it, the object owns it and closes it once,
 * moves hand it over, and recv_from and send_to retry calls cut short by signals and report other
 * OS failures as IoError text.
 */
#include "kiv_base/udp.h"

#include <cerrno>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "kiv_base/os_error.h"

namespace kiv_base {

namespace {

IoError last_io_error() { return IoError{last_os_error_text()}; }

}  // namespace

Result<UdpSocket, IoError> UdpSocket::bind(const SocketAddr& addr) {
    sockaddr_storage ss;
    socklen_t len = addr.to_sockaddr(ss);
    // The address family picks IPv4 or IPv6; SOCK_CLOEXEC keeps the descriptor out of programs
    // started by exec.
    int fd = ::socket(ss.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return err(last_io_error());
    // Owned before bind, so a failed bind closes the descriptor as sock is destroyed.
    UdpSocket sock(fd);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&ss), len) != 0) return err(last_io_error());
    return sock;
}

// The source is left holding -1, so its destructor closes nothing.
UdpSocket::UdpSocket(UdpSocket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
    if (this != &other) {
        // A self-move leaves the object as it is; otherwise the held descriptor is closed before
        // the other's is taken.
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

UdpSocket::~UdpSocket() {
    if (fd_ >= 0) ::close(fd_);
}

Result<SocketAddr, IoError> UdpSocket::local_addr() const {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return err(last_io_error());
    auto a = SocketAddr::from_sockaddr(ss, len);
    if (!a) return err(IoError{a.error()});
    return *a;
}

Result<void, IoError> UdpSocket::set_read_timeout(std::chrono::microseconds timeout) {
    // A zero time-out would mean "wait forever" to the kernel; refuse it.
    if (timeout.count() <= 0) return err(IoError{"cannot set a 0 duration timeout"});
    timeval tv{};
    // Example: 1,500,000 microseconds becomes 1 second and 500000 microseconds.
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000000);
    tv.tv_usec = static_cast<suseconds_t>(timeout.count() % 1000000);
    if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return err(last_io_error());
    return {};
}

Result<std::optional<Datagram>, IoError> UdpSocket::recv_from(std::span<std::uint8_t> buf) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    ssize_t n;
    do {
        // Reset on every try because recvfrom overwrites it with the sender's address length.
        len = sizeof ss;
        // MSG_TRUNC makes the kernel report the datagram's real length, so a
        // datagram cut to fit the buffer is noticed and refused.
        n = ::recvfrom(fd_, buf.data(), buf.size(), MSG_TRUNC, reinterpret_cast<sockaddr*>(&ss), &len);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        // An expired read time-out fails with EAGAIN or EWOULDBLOCK, which gives an empty optional
        // instead of an error.
        if (errno == EAGAIN || errno == EWOULDBLOCK) return std::optional<Datagram>();
        return err(last_io_error());
    }
    // A larger n means the datagram was cut to fit; it has already been taken off the socket and
    // is reported as EMSGSIZE.
    if (static_cast<std::size_t>(n) > buf.size()) return err(IoError{os_error_text(EMSGSIZE)});
    auto from = SocketAddr::from_sockaddr(ss, len);
    if (!from) return err(IoError{from.error()});
    return std::optional<Datagram>(Datagram{static_cast<std::size_t>(n), *from});
}

Result<std::size_t, IoError> UdpSocket::send_to(std::span<const std::uint8_t> data, const SocketAddr& to) {
    sockaddr_storage ss;
    socklen_t len = to.to_sockaddr(ss);
    ssize_t n;
    do {
        n = ::sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&ss), len);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return err(last_io_error());
    return static_cast<std::size_t>(n);
}

}  // namespace kiv_base
