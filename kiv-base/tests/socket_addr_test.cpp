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

TEST(SocketAddr, EqualityIncludesScopeAndFlowInfo) {
    auto a = *SocketAddr::parse("[fe80::1%1]:80");
    auto b = *SocketAddr::parse("[fe80::1%2]:80");
    EXPECT_NE(a, b);
    auto c = SocketAddr::v6(a.octets(), 80, 7, 1);
    EXPECT_NE(a, c);
    EXPECT_EQ(a, *SocketAddr::parse("[fe80:0::1%1]:80"));
    EXPECT_NE(*SocketAddr::parse("1.2.3.4:5"), *SocketAddr::parse("[::ffff:1.2.3.4]:5"));
}

TEST(SocketAddr, SockaddrRoundTrip) {
    for (const char* t : {"10.1.2.3:9", "[fe80::1%3]:80"}) {
        auto a = *SocketAddr::parse(t);
        sockaddr_storage ss;
        socklen_t len = a.to_sockaddr(ss);
        auto b = SocketAddr::from_sockaddr(ss, len);
        ASSERT_TRUE(b.ok());
        EXPECT_EQ(*b, a);
    }
}

}  // namespace
