#pragma once
// A blocking UDP socket over POSIX. No socket option is set but the receive
// time-out: the platform's defaults hold (among them dual-stack on IPv6).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "kiv_base/result.h"
#include "kiv_base/socket_addr.h"

namespace kiv_base {

// An I/O failure: its text is what the user sees ("Address already in use
// (os error 98)", "cannot set a 0 duration timeout").
struct IoError {
    std::string text;
};

struct Datagram {
    std::size_t len;
    SocketAddr from;
};

class UdpSocket {
public:
    static Result<UdpSocket, IoError> bind(const SocketAddr& addr);

    UdpSocket(UdpSocket&& other) noexcept;
    UdpSocket& operator=(UdpSocket&& other) noexcept;
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;
    ~UdpSocket();

    Result<SocketAddr, IoError> local_addr() const;

    // A zero duration fails with "cannot set a 0 duration timeout".
    Result<void, IoError> set_read_timeout(std::chrono::microseconds timeout);

    // Receives one datagram into buf. Nothing when the time-out expired or the
    // receive would block. A datagram longer than buf fails with the error of
    // EMSGSIZE ("Message too long (os error 90)") and is not delivered.
    Result<std::optional<Datagram>, IoError> recv_from(std::span<std::uint8_t> buf);

    // Sends data as one datagram; returns the count the platform reports.
    Result<std::size_t, IoError> send_to(std::span<const std::uint8_t> data, const SocketAddr& to);

    int fd() const { return fd_; }

private:
    explicit UdpSocket(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace kiv_base
