/*
 * Parses, prints, converts and compares IPv4 and IPv6 socket addresses. Text goes through Parser,
 * whose reads rewind on failure: parse tries "a.b.c.d:port" and then "[ipv6%scope]:port". Printing
 * gives compressed lowercase IPv6 and shows an IPv4-mapped address as ::ffff:a.b.c.d. to_sockaddr
 * and from_sockaddr convert to and from the C socket structures, with port and flowinfo in network
 * byte order. Equality, ordering and SocketAddrHash use the stored fields as they are, while
 * same_endpoint and SameEndpointHash first collapse an IPv4-mapped IPv6 address to plain IPv4.
 */
#include "kiv_base/socket_addr.h"

#include <cstring>
#include <functional>
#include <limits>
#include <tuple>
#include <optional>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace kiv_base {

namespace {

// A hand parser over the text: every read either consumes what it accepts or
// leaves the position unchanged.
class Parser {
public:
    explicit Parser(std::string_view s) : s_(s) {}
    // A parse succeeds as a whole only when the position reaches the end of the text, which the
    // callers check last.
    bool done() const { return pos_ == s_.size(); }

    bool read_char(char c) {
        if (pos_ < s_.size() && s_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    // Digits of radix (10 or 16), at most max_digits when given. Without
    // allow_zero_prefix a number may not start with "0" unless it is "0".
    template <typename T>
    std::optional<T> read_number(unsigned radix, std::optional<std::size_t> max_digits, bool allow_zero_prefix) {
        // The start is kept so that every failure can rewind to it.
        std::size_t start = pos_;
        std::uint64_t value = 0;
        std::size_t count = 0;
        while (pos_ < s_.size()) {
            // The digit cap stops the read without failing: "12345" read as a hex group takes
            // "1234" and leaves "5" for the caller to reject.
            if (max_digits && count == *max_digits) break;
            int d = digit(s_[pos_], radix);
            if (d < 0) break;
            // value is 64-bit and checked after every digit, so it never passes the largest T
            // times the radix plus one digit, well within range.
            value = value * radix + static_cast<unsigned>(d);
            // Example: "256" as uint8_t passes 2 and 25, then 256 exceeds 255 and the whole number
            // is refused.
            if (value > std::numeric_limits<T>::max()) {
                pos_ = start;
                return std::nullopt;
            }
            ++pos_;
            ++count;
        }
        // Without allow_zero_prefix, "0" is accepted but "01" and "00" are not.
        if (count == 0 || (!allow_zero_prefix && count > 1 && s_[start] == '0')) {
            pos_ = start;
            return std::nullopt;
        }
        return static_cast<T>(value);
    }

    // Four decimal octets joined by '.', each 0 to 255 with at most three digits and no leading
    // zero; text after the fourth octet is left for the caller.
    std::optional<std::array<std::uint8_t, 4>> read_ipv4() {
        std::size_t start = pos_;
        std::array<std::uint8_t, 4> out{};
        for (int i = 0; i < 4; ++i) {
            if (i > 0 && !read_char('.')) {
                pos_ = start;
                return std::nullopt;
            }
            auto n = read_number<std::uint8_t>(10, 3, false);
            if (!n) {
                pos_ = start;
                return std::nullopt;
            }
            out[i] = *n;
        }
        return out;
    }

    // Groups into slots; a dotted IPv4 tail fills two slots. Returns the count
    // of slots filled and whether the tail was IPv4.
    std::pair<std::size_t, bool> read_groups(std::uint16_t* groups, std::size_t limit) {
        for (std::size_t i = 0; i < limit; ++i) {
            std::size_t before = pos_;
            // A dotted IPv4 tail needs two free slots; it is tried at each slot, after a ':'
            // unless at the first slot, and a failed try rewinds before a plain group is read.
            if (i + 1 < limit) {
                if (i == 0 || read_char(':')) {
                    if (auto v4 = read_ipv4()) {
                        groups[i] = static_cast<std::uint16_t>((*v4)[0] << 8 | (*v4)[1]);
                        groups[i + 1] = static_cast<std::uint16_t>((*v4)[2] << 8 | (*v4)[3]);
                        return {i + 2, true};
                    }
                }
                pos_ = before;
            }
            // On a missing ':' or a ':' not followed by a group, the position goes back before
            // that ':', so "1:2::3" stops after "2" with "::" still unread for read_ipv6.
            if (i > 0 && !read_char(':')) {
                pos_ = before;
                return {i, false};
            }
            // Up to four hex digits, leading zeros allowed.
            auto g = read_number<std::uint16_t>(16, 4, true);
            if (!g) {
                pos_ = before;
                return {i, false};
            }
            groups[i] = *g;
        }
        return {limit, false};
    }

    std::optional<std::array<std::uint8_t, 16>> read_ipv6() {
        std::size_t start = pos_;
        std::uint16_t head[8] = {};
        // At most eight groups; any further text is left unread.
        auto [head_size, head_v4] = read_groups(head, 8);
        if (head_size < 8) {
            if (head_v4 || !read_char(':') || !read_char(':')) {
                pos_ = start;
                return std::nullopt;
            }
            // "::" stands for at least one zero group.
            std::uint16_t tail[7] = {};
            // Example: after "1:2::" the tail may fill at most 8 - 3 = 5 slots.
            std::size_t limit = 8 - (head_size + 1);
            auto [tail_size, tail_v4] = read_groups(tail, limit);
            (void)tail_v4;
            // Tail groups move to the right end and the gap stays zero: "1::2" puts 1 in slot 0
            // and 2 in slot 7, and "1::" leaves slots 1 to 7 zero.
            for (std::size_t k = 0; k < tail_size; ++k) head[8 - tail_size + k] = tail[k];
        }
        std::array<std::uint8_t, 16> out{};
        // Each group is written high byte first.
        for (int k = 0; k < 8; ++k) {
            out[2 * k] = static_cast<std::uint8_t>(head[k] >> 8);
            out[2 * k + 1] = static_cast<std::uint8_t>(head[k]);
        }
        return out;
    }

private:
    // Returns -1 for any character that is not a digit of the radix; letters count only in radix
    // 16, in either case.
    static int digit(char c, unsigned radix) {
        if (c >= '0' && c <= '9') return c - '0';
        if (radix == 16) {
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        }
        return -1;
    }

    std::string_view s_;
    std::size_t pos_ = 0;
};

// The port is decimal with leading zeros allowed and no digit cap, so "0080" is 80 and 65536
// fails; trailing text fails the parse.
std::optional<SocketAddr> parse_v4(std::string_view text) {
    Parser p(text);
    auto ip = p.read_ipv4();
    if (!ip || !p.read_char(':')) return std::nullopt;
    auto port = p.read_number<std::uint16_t>(10, std::nullopt, true);
    if (!port || !p.done()) return std::nullopt;
    return SocketAddr::v4(*ip, *port);
}

std::optional<SocketAddr> parse_v6(std::string_view text) {
    Parser p(text);
    // Brackets are required, a scope after '%' must be decimal, and flowinfo is always 0 from
    // text.
    if (!p.read_char('[')) return std::nullopt;
    auto ip = p.read_ipv6();
    if (!ip) return std::nullopt;
    std::uint32_t scope = 0;
    if (p.read_char('%')) {
        auto s = p.read_number<std::uint32_t>(10, std::nullopt, true);
        if (!s) return std::nullopt;
        scope = *s;
    }
    if (!p.read_char(']') || !p.read_char(':')) return std::nullopt;
    auto port = p.read_number<std::uint16_t>(10, std::nullopt, true);
    if (!port || !p.done()) return std::nullopt;
    return SocketAddr::v6(*ip, *port, 0, scope);
}

// ::ffff:a.b.c.d
bool is_ipv4_mapped(const std::array<std::uint8_t, 16>& b) {
    // Ten zero bytes followed by two 0xff bytes.
    static constexpr std::uint8_t prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::memcmp(b.data(), prefix, sizeof prefix) == 0;
}

// Reads four bytes from b; std::to_string takes each as an int, so bytes print as decimal numbers.
std::string ipv4_text(const std::uint8_t* b) {
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
           std::to_string(b[3]);
}

std::string ipv6_text(const std::array<std::uint8_t, 16>& b) {
    std::uint16_t g[8];
    for (int k = 0; k < 8; ++k) g[k] = static_cast<std::uint16_t>(b[2 * k] << 8 | b[2 * k + 1]);
    if (is_ipv4_mapped(b)) return "::ffff:" + ipv4_text(b.data() + 12);
    // The longest run of two or more zero groups (the first on a tie).
    int best_start = -1, best_len = 0;
    // Example: groups 1,0,0,2,0,0,0,3 give a run at slot 1 of length 2 and a longer one at slot 4
    // of length 3, which wins, printing "1:0:0:2::3".
    for (int k = 0; k < 8;) {
        if (g[k] != 0) {
            ++k;
            continue;
        }
        int start = k;
        while (k < 8 && g[k] == 0) ++k;
        if (k - start > best_len) {
            best_start = start;
            best_len = k - start;
        }
    }
    // A lone zero group stays "0" and is not compressed.
    if (best_len < 2) best_start = -1;
    static const char* hex = "0123456789abcdef";
    // Hex without leading zeros: a zero group prints as "0", and 0x00a0 as "a0".
    auto group_text = [&](std::uint16_t v) {
        std::string s;
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            int d = (v >> shift) & 0xF;
            if (d != 0 || started || shift == 0) {
                s += hex[d];
                started = true;
            }
        }
        return s;
    };
    std::string out;
    for (int k = 0; k < 8; ++k) {
        if (k == best_start) {
            out += "::";
            // Skips the rest of the run; the loop's own increment moves past its last group. Eight
            // zero groups print as "::".
            k += best_len - 1;
            continue;
        }
        // No ':' is added at the start or right after "::".
        if (!out.empty() && out.back() != ':') out += ':';
        out += group_text(g[k]);
    }
    return out;
}

// The IPv4 address an IPv4-mapped one stands for; any other address as it is.
SocketAddr endpoint_of(const SocketAddr& a) {
    if (!a.is_ipv6() || a.flowinfo() != 0 || a.scope_id() != 0 || !is_ipv4_mapped(a.octets())) return a;
    const auto& b = a.octets();
    return SocketAddr::v4({b[12], b[13], b[14], b[15]}, a.port());
}

}  // namespace

SocketAddr SocketAddr::v4(std::array<std::uint8_t, 4> octets, std::uint16_t port) {
    SocketAddr a;
    a.is_v6_ = false;
    // Only the first four bytes of ip_ are written for IPv4.
    std::memcpy(a.ip_.data(), octets.data(), 4);
    a.port_ = port;
    return a;
}

SocketAddr SocketAddr::v6(std::array<std::uint8_t, 16> octets, std::uint16_t port, std::uint32_t flowinfo,
                          std::uint32_t scope_id) {
    SocketAddr a;
    a.is_v6_ = true;
    a.ip_ = octets;
    a.port_ = port;
    a.flowinfo_ = flowinfo;
    a.scope_id_ = scope_id;
    return a;
}

Result<SocketAddr, std::string> SocketAddr::parse(std::string_view text) {
    // The IPv4 form is tried first; text matching neither form gives the same error.
    if (auto a = parse_v4(text)) return *a;
    if (auto a = parse_v6(text)) return *a;
    return err(std::string("invalid socket address syntax"));
}

std::string SocketAddr::ip_string() const { return is_v6_ ? ipv6_text(ip_) : ipv4_text(ip_.data()); }

// The scope is shown only when nonzero and flowinfo never, so a flowinfo is lost when the text is
// parsed back.
std::string SocketAddr::to_string() const {
    if (!is_v6_) return ipv4_text(ip_.data()) + ":" + std::to_string(port_);
    std::string s = "[" + ipv6_text(ip_);
    if (scope_id_ != 0) s += "%" + std::to_string(scope_id_);
    return s + "]:" + std::to_string(port_);
}

socklen_t SocketAddr::to_sockaddr(sockaddr_storage& out) const {
    // The whole storage is zeroed first, so fields not set below, such as padding, are zero.
    std::memset(&out, 0, sizeof out);
    if (!is_v6_) {
        auto* sa = reinterpret_cast<sockaddr_in*>(&out);
        sa->sin_family = AF_INET;
        sa->sin_port = htons(port_);
        std::memcpy(&sa->sin_addr, ip_.data(), 4);
        return sizeof(sockaddr_in);
    }
    auto* sa = reinterpret_cast<sockaddr_in6*>(&out);
    sa->sin6_family = AF_INET6;
    sa->sin6_port = htons(port_);
    // Port and flowinfo go to network byte order; the scope id stays in host order.
    sa->sin6_flowinfo = htonl(flowinfo_);
    sa->sin6_scope_id = scope_id_;
    std::memcpy(&sa->sin6_addr, ip_.data(), 16);
    // The returned length is the one to pass with the structure to bind or sendto.
    return sizeof(sockaddr_in6);
}

Result<SocketAddr, std::string> SocketAddr::from_sockaddr(const sockaddr_storage& in, socklen_t len) {
    // The length must cover the whole structure of its family; any other family or a shorter
    // length is refused.
    if (in.ss_family == AF_INET && len >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
        const auto* sa = reinterpret_cast<const sockaddr_in*>(&in);
        std::array<std::uint8_t, 4> o;
        std::memcpy(o.data(), &sa->sin_addr, 4);
        return v4(o, ntohs(sa->sin_port));
    }
    if (in.ss_family == AF_INET6 && len >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
        const auto* sa = reinterpret_cast<const sockaddr_in6*>(&in);
        std::array<std::uint8_t, 16> o;
        std::memcpy(o.data(), &sa->sin6_addr, 16);
        return v6(o, ntohs(sa->sin6_port), ntohl(sa->sin6_flowinfo), sa->sin6_scope_id);
    }
    return err(std::string("invalid argument"));
}

bool SocketAddr::operator==(const SocketAddr& o) const {
    if (is_v6_ != o.is_v6_ || port_ != o.port_) return false;
    // IPv4 addresses compare only their four address bytes and the port.
    if (!is_v6_) return std::memcmp(ip_.data(), o.ip_.data(), 4) == 0;
    return ip_ == o.ip_ && flowinfo_ == o.flowinfo_ && scope_id_ == o.scope_id_;
}

bool SocketAddr::operator<(const SocketAddr& o) const {
    // Fields compare in this order, so every IPv4 address sorts before every IPv6 one.
    auto key = [](const SocketAddr& a) {
        return std::tuple(a.is_v6_, a.ip_, a.port_, a.flowinfo_, a.scope_id_);
    };
    return key(*this) < key(o);
}

std::size_t SocketAddrHash::operator()(const SocketAddr& a) const {
    // IPv6 starts from a nonzero seed so the two families fold differently; each field is folded
    // as h*131 + field, wrapping on overflow as unsigned arithmetic does.
    std::size_t h = a.is_ipv6() ? 0x9e3779b97f4a7c15ull : 0;
    for (std::uint8_t b : a.octets()) h = h * 131 + b;
    h = h * 131 + a.port();
    h = h * 131 + a.flowinfo();
    h = h * 131 + a.scope_id();
    return h;
}

bool same_endpoint(const SocketAddr& a, const SocketAddr& b) { return endpoint_of(a) == endpoint_of(b); }

// Hashes the collapsed form that same_endpoint compares.
std::size_t SameEndpointHash::operator()(const SocketAddr& a) const { return SocketAddrHash{}(endpoint_of(a)); }

}  // namespace kiv_base
