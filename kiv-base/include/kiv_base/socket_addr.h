#pragma once
// IPv4 and IPv6 socket addresses: parsing and text form ("a.b.c.d:port",
// "[ipv6]:port", "[ipv6%scope]:port" with the address in RFC 5952 form).
// One implementation for the whole program.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <sys/socket.h>

#include "kiv_base/result.h"

namespace kiv_base {

class SocketAddr {
public:
    // 0.0.0.0:0
    SocketAddr() = default;
    static SocketAddr v4(std::array<std::uint8_t, 4> octets, std::uint16_t port);
    static SocketAddr v6(std::array<std::uint8_t, 16> octets, std::uint16_t port,
                         std::uint32_t flowinfo = 0, std::uint32_t scope_id = 0);

    // Every failure is the text "invalid socket address syntax".
    static Result<SocketAddr, std::string> parse(std::string_view text);

    bool is_ipv4() const { return !is_v6_; }
    bool is_ipv6() const { return is_v6_; }
    // The first 4 bytes for IPv4, all 16 for IPv6.
    const std::array<std::uint8_t, 16>& octets() const { return ip_; }
    std::uint16_t port() const { return port_; }
    std::uint32_t flowinfo() const { return flowinfo_; }
    std::uint32_t scope_id() const { return scope_id_; }
    void set_port(std::uint16_t port) { port_ = port; }

    // The address without the port: "1.2.3.4" or "2001:db8::1" (no brackets).
    std::string ip_string() const;
    std::string to_string() const;

    // Conversions for the socket layer. from_sockaddr accepts AF_INET and
    // AF_INET6 only.
    socklen_t to_sockaddr(sockaddr_storage& out) const;
    static Result<SocketAddr, std::string> from_sockaddr(const sockaddr_storage& in, socklen_t len);

    // Same family, address and port; for IPv6 also flow information and scope.
    bool operator==(const SocketAddr& other) const;
    bool operator<(const SocketAddr& other) const;

private:
    bool is_v6_ = false;
    std::array<std::uint8_t, 16> ip_{};
    std::uint16_t port_ = 0;
    std::uint32_t flowinfo_ = 0;
    std::uint32_t scope_id_ = 0;
};

struct SocketAddrHash {
    std::size_t operator()(const SocketAddr& a) const;
};

// Whether a and b name one UDP endpoint: equal, or an IPv4 address and its
// IPv4-mapped IPv6 form (::ffff:a.b.c.d, with no flow information and no
// scope) with the same port. A socket bound to an IPv6 address that also
// serves IPv4 sees an IPv4 peer's datagrams come from the mapped form of the
// address it sends them to.
bool same_endpoint(const SocketAddr& a, const SocketAddr& b);

// Hash and equality that agree with same_endpoint, for maps keyed by endpoint.
struct SameEndpointHash {
    std::size_t operator()(const SocketAddr& a) const;
};
struct SameEndpoint {
    bool operator()(const SocketAddr& a, const SocketAddr& b) const { return same_endpoint(a, b); }
};

}  // namespace kiv_base
