/*
 * Exercises UdpSocket over loopback. Binding to port 0 yields a port chosen by the system, which
 * local_addr reads back. recv_from returns a Result holding an optional datagram, where an empty
 * optional means the read timed out. A failure from the system carries its message and error
 * number.
 */
#include "kiv_base/udp.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using kiv_base::SocketAddr;
using kiv_base::UdpSocket;
using namespace std::chrono_literals;

TEST(UdpSocket, SendReceiveOnBothFamilies) {
    for (const char* any : {"127.0.0.1:0", "[::1]:0"}) {
        auto a = UdpSocket::bind(*SocketAddr::parse(any));
        auto b = UdpSocket::bind(*SocketAddr::parse(any));
        ASSERT_TRUE(a.ok() && b.ok()) << any;
        SocketAddr b_addr = *b->local_addr();
        EXPECT_NE(b_addr.port(), 0);
        std::vector<std::uint8_t> msg{1, 2, 3};
        // send_to reports the number of bytes sent, here all three.
        ASSERT_EQ(*a->send_to(msg, b_addr), 3u);
        ASSERT_TRUE(b->set_read_timeout(1s).ok());
        std::uint8_t buf[1500];
        auto got = b->recv_from(buf);
        ASSERT_TRUE(got.ok());
        ASSERT_TRUE(got->has_value());
        EXPECT_EQ((*got)->len, 3u);
        EXPECT_EQ((*got)->from, *a->local_addr());
    }
}

TEST(UdpSocket, TimeoutOversizeAndZeroTimeout) {
    auto s = UdpSocket::bind(*SocketAddr::parse("127.0.0.1:0"));
    ASSERT_TRUE(s.ok());
    // A zero duration is refused by the method itself with its own text, not with a system error.
    auto zero = s->set_read_timeout(0us);
    ASSERT_FALSE(zero.ok());
    EXPECT_EQ(zero.error().text, "cannot set a 0 duration timeout");

    ASSERT_TRUE(s->set_read_timeout(20ms).ok());
    std::uint8_t buf[1500];
    auto none = s->recv_from(buf);
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none->has_value());

    // 1501 bytes overflow the 1500-byte buffer, so recv_from reports the message as too long, as
    // an error rather than as a cut length.
    std::vector<std::uint8_t> big(1501, 0xAB);
    ASSERT_TRUE(s->send_to(big, *s->local_addr()).ok());
    auto over = s->recv_from(buf);
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error().text, "Message too long (os error 90)");
    // The cut datagram is gone; the next one is read normally.
    std::vector<std::uint8_t> exact(1500, 1);
    ASSERT_TRUE(s->send_to(exact, *s->local_addr()).ok());
    auto ok = s->recv_from(buf);
    ASSERT_TRUE(ok.ok() && ok->has_value());
    EXPECT_EQ((*ok)->len, 1500u);
}

TEST(UdpSocket, BindFailureIsOsText) {
    auto a = UdpSocket::bind(*SocketAddr::parse("127.0.0.1:0"));
    ASSERT_TRUE(a.ok());
    // Binding the exact address a already holds, its assigned port included, must fail with the
    // in-use error.
    auto b = UdpSocket::bind(*a->local_addr());
    ASSERT_FALSE(b.ok());
    EXPECT_EQ(b.error().text, "Address already in use (os error 98)");
}

}  // namespace
