/*
 * Tests SocketAddr. parse accepts only a literal IPv4 address, or a bracketed IPv6 address with an
 * optional numeric scope, each followed by a decimal port, and to_string prints a canonical form.
 * Plain equality compares every field. same_endpoint and SameEndpointHash treat an IPv4 address
 * and its IPv4-mapped IPv6 form as one endpoint. A round trip through sockaddr_storage keeps the
 * address, port and scope.
 */
#include "kiv_base/socket_addr.h"

#include <gtest/gtest.h>

namespace {

using kiv_base::SocketAddr;

TEST(SocketAddr, ParsesAndPrintsCanonically) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"127.0.0.1:7001", "127.0.0.1:7001"},
        {"0.0.0.0:0", "0.0.0.0:0"},
        {"1.2.3.4:0080", "1.2.3.4:80"},
        {"255.255.255.255:65535", "255.255.255.255:65535"},
        {"[::]:7001", "[::]:7001"},
        {"[::1]:1", "[::1]:1"},
        {"[2001:DB8:0:0:0:0:0:1]:9", "[2001:db8::1]:9"},
        {"[2001:db8:6b69:76::1]:7001", "[2001:db8:6b69:76::1]:7001"},
        {"[2001:db8:0:1:0:0:0:1]:1", "[2001:db8:0:1::1]:1"},
        {"[2001:0:0:1:0:0:0:1]:1", "[2001:0:0:1::1]:1"},      // longest run wins
        {"[1:0:0:2:0:0:3:4]:1", "[1::2:0:0:3:4]:1"},          // first run on a tie
        {"[1:0:2:3:4:5:6:7]:1", "[1:0:2:3:4:5:6:7]:1"},       // single zero group kept
        {"[0001:0002:0003:0004:0005:0006:0007:0008]:1", "[1:2:3:4:5:6:7:8]:1"},
        {"[::ffff:1.2.3.4]:5", "[::ffff:1.2.3.4]:5"},
        {"[::1.2.3.4]:5", "[::102:304]:5"},
        {"[1:2:3:4:5:6:1.2.3.4]:5", "[1:2:3:4:5:6:102:304]:5"},
        {"[fe80::1%3]:80", "[fe80::1%3]:80"},
        {"[fe80::1%0]:80", "[fe80::1]:80"},
        {"[1::]:2", "[1::]:2"},
    };
    for (const Case& c : cases) {
        auto r = SocketAddr::parse(c.in);
        ASSERT_TRUE(r.ok()) << c.in;
        EXPECT_EQ(r->to_string(), c.out) << c.in;
    }
}

TEST(SocketAddr, RefusesMalformed) {
    // Every refusal shares one message. IPv4 octets may not have leading zeros, though the port
    // may, and the port may not carry a sign. Also refused: host names, unbracketed IPv6, named
    // scopes, scopes past 32 bits, :: beside eight explicit groups, and an IPv4 tail anywhere but
    // the end.
    const char* bad[] = {
        "",
        "127.0.0.1",
        "127.0.0.1:",
        "127.0.0.1:65536",
        "127.0.0.1:+80",
        "01.2.3.4:1",
        "256.1.1.1:1",
        "1.2.3:1",
        "1.2.3.4.5:1",
        "1.2.3.0004:1",
        " 1.2.3.4:1",
        "1.2.3.4:1 ",
        "localhost:80",
        "::1:80",
        "[::1]",
        "[::1]:",
        "[::1]80",
        "[1:2:3:4:5:6:7::8]:1",
        "[1:2:3:4:5:6:7:8:9]:1",
        "[1::2::3]:1",
        "[12345::]:1",
        "[::1%eth0]:1",
        "[::1%4294967296]:1",
        "[1.2.3.4::]:1",
        "[::1.2.3.4:5]:1",
        "[:1]:1",
        "[g::]:1",
    };
    for (const char* b : bad) {
        auto r = SocketAddr::parse(b);
        ASSERT_FALSE(r.ok()) << b;
        EXPECT_EQ(r.error(), "invalid socket address syntax");
    }
}

// Plain equality also compares scope and flow information. An IPv4 address never equals its mapped
// form. fe80:0::1 equals fe80::1 because both parse to the same octets.
TEST(SocketAddr, EqualityIncludesScopeAndFlowInfo) {
    auto a = *SocketAddr::parse("[fe80::1%1]:80");
    auto b = *SocketAddr::parse("[fe80::1%2]:80");
    EXPECT_NE(a, b);
    // Same octets, port and scope as a, but with flow information 7, so only that field differs.
    auto c = SocketAddr::v6(a.octets(), 80, 7, 1);
    EXPECT_NE(a, c);
    EXPECT_EQ(a, *SocketAddr::parse("[fe80:0::1%1]:80"));
    EXPECT_NE(*SocketAddr::parse("1.2.3.4:5"), *SocketAddr::parse("[::ffff:1.2.3.4]:5"));
}

TEST(SocketAddr, SameEndpointTakesAnIpv4MappedAddressForTheIpv4One) {
    const auto mapped_with = [](std::uint32_t flowinfo, std::uint32_t scope_id) {
        return SocketAddr::v6(SocketAddr::parse("[::ffff:127.0.0.1]:7001")->octets(), 7001, flowinfo, scope_id);
    };
    struct Case {
        const char* what;
        SocketAddr a;
        SocketAddr b;
        bool same;
    };
    const auto p = [](const char* text) { return *SocketAddr::parse(text); };
    // An IPv4 address joins only its ::ffff: form with the same port and zero flow information and
    // scope. Each case is checked in both orders and through the functor. Equal pairs must also
    // hash equally, which an unordered container keyed by endpoint relies on.
    const Case cases[] = {
        {"IPv4 and its mapped form", p("127.0.0.1:7001"), p("[::ffff:127.0.0.1]:7001"), true},
        {"the same IPv4", p("127.0.0.1:7001"), p("127.0.0.1:7001"), true},
        {"the same mapped", p("[::ffff:127.0.0.1]:7001"), p("[::ffff:127.0.0.1]:7001"), true},
        {"the same IPv6", p("[::1]:7001"), p("[::1]:7001"), true},
        {"mapped, another port", p("127.0.0.1:7001"), p("[::ffff:127.0.0.1]:7002"), false},
        {"mapped, another host", p("127.0.0.1:7001"), p("[::ffff:127.0.0.2]:7001"), false},
        {"IPv4, another port", p("127.0.0.1:7001"), p("127.0.0.1:7002"), false},
        {"IPv6 loopback is not IPv4 loopback", p("127.0.0.1:7001"), p("[::1]:7001"), false},
        {"IPv4-compatible is not mapped", p("127.0.0.1:7001"), p("[::127.0.0.1]:7001"), false},
        {"NAT64 is not mapped", p("127.0.0.1:7001"), p("[64:ff9b::127.0.0.1]:7001"), false},
        {"mapped with flow information", p("127.0.0.1:7001"), mapped_with(5, 0), false},
        {"mapped with a scope", p("127.0.0.1:7001"), mapped_with(0, 2), false},
        {"mapped, other flow information", mapped_with(5, 0), mapped_with(6, 0), false},
        {"mapped, same flow information", mapped_with(5, 0), mapped_with(5, 0), true},
        {"IPv6, another scope", p("[fe80::1%1]:80"), p("[fe80::1%2]:80"), false},
        {"any address and its mapped form", p("0.0.0.0:0"), p("[::ffff:0.0.0.0]:0"), true},
        {"IPv4 any is not IPv6 any", p("0.0.0.0:0"), p("[::]:0"), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kiv_base::same_endpoint(c.a, c.b), c.same) << c.what;
        EXPECT_EQ(kiv_base::same_endpoint(c.b, c.a), c.same) << c.what << ", reversed";
        EXPECT_EQ(kiv_base::SameEndpoint{}(c.a, c.b), c.same) << c.what;
        if (c.same) {
            EXPECT_EQ(kiv_base::SameEndpointHash{}(c.a), kiv_base::SameEndpointHash{}(c.b)) << c.what;
        }
    }
}

TEST(SocketAddr, SockaddrRoundTrip) {
    for (const char* t : {"10.1.2.3:9", "[fe80::1%3]:80"}) {
        auto a = *SocketAddr::parse(t);
        sockaddr_storage ss;
        // to_sockaddr returns the length to pass back in. The IPv6 case checks that its scope
        // survives the round trip.
        socklen_t len = a.to_sockaddr(ss);
        auto b = SocketAddr::from_sockaddr(ss, len);
        ASSERT_TRUE(b.ok());
        EXPECT_EQ(*b, a);
    }
}

}  // namespace
