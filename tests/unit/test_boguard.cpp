// Whom the Back Orifice decoy answers, on a clock of the test's own: never
// port 31337, and each sender address a burst, then a steady rate, which a
// flood of other senders cannot renew.
#include "backorifice/boguard.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string>
#include <ws2tcpip.h>

// An IPv4 or IPv6 sender, from its text.
static SOCKADDR_STORAGE senderAt(const char *address, int port)
{
    SOCKADDR_STORAGE s;
    memset(&s, 0, sizeof s);
    char text[64];
    snprintf(text, sizeof text, "%s", address);
    int length = sizeof s;
    int family = strchr(address, ':') ? AF_INET6 : AF_INET;
    s.ss_family = (short)family;
    EXPECT_EQ(0, WSAStringToAddressA(text, family, NULL, (struct sockaddr *)&s, &length))
        << address;
    if (family == AF_INET6)
        ((struct sockaddr_in6 *)&s)->sin6_port = htons((u_short)port);
    else
        ((struct sockaddr_in *)&s)->sin_port = htons((u_short)port);
    return s;
}

// How many of count datagrams from the sender at nowMs may be answered.
static int answered(const char *address, int port, unsigned long nowMs, int count)
{
    SOCKADDR_STORAGE sender = senderAt(address, port);
    int yes = 0;
    for (int i = 0; i < count; i++)
        yes += boMayReply((const struct sockaddr *)&sender, nowMs) ? 1 : 0;
    return yes;
}

// The steps below count in tenths of a second.
static_assert(BO_REPLY_RATE == 10, "one reply earned every 100 ms");
static const int BURST = BO_REPLY_BURST;

static std::string dotted(int n)
{
    return "10.1." + std::to_string(n / 256) + "." + std::to_string(n % 256);
}

TEST(BoGuard, ServerPortIsNeverAnswered)
{
    boForgetSenders();
    EXPECT_EQ(0, answered("127.0.0.1", 31337, 0, 50));
    EXPECT_EQ(0, answered("10.0.0.1", 31337, 5000, 1));
    // Nor does it use up the address's budget.
    EXPECT_EQ(BURST, answered("127.0.0.1", 1024, 5000, BURST + 10));
}

TEST(BoGuard, BurstThenRatePerAddress)
{
    boForgetSenders();
    struct Step {
        const char *address;
        int port;
        unsigned long nowMs;
        int sent, answered;
    } steps[] = {
        {"10.0.0.1", 1024, 1000, BURST + 10, BURST}, // the burst
        {"10.0.0.1", 1025, 1050, 5, 0}, // another port of the same address: the same budget
        {"10.0.0.2", 1024, 1050, BURST + 10, BURST}, // another address has its own
        {"10.0.0.1", 1024, 1099, 1, 0},              // one more is earned every 100 ms
        {"10.0.0.1", 1024, 1100, 3, 1},
        {"10.0.0.1", 1024, 2000, 20, 9},              // 10 a second
        {"10.0.0.1", 1024, 2150, 20, 1},              // the half-earned one is not lost
        {"10.0.0.1", 1024, 60000, BURST + 10, BURST}, // a long pause gives back the burst, no more
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(std::string(s.address) + " at " + std::to_string(s.nowMs));
        EXPECT_EQ(s.answered, answered(s.address, s.port, s.nowMs, s.sent));
    }
}

// An IPv6 network of 64 bits is one sender, however many addresses it
// forges; an IPv4 address mapped into IPv6 is the IPv4 sender itself.
TEST(BoGuard, Ipv6SenderIsItsNetwork)
{
    boForgetSenders();
    struct Step {
        const char *address;
        int sent, answered;
    } steps[] = {
        {"2001:db8:1:2::7", BURST - 2, BURST - 2},
        {"2001:db8:1:2:ffff:1:2:3", 5, 2}, // the same /64
        {"2001:db8:1:3::7", BURST, BURST}, // the next /64 is another sender
        {"::1", 3, 3},
        {"10.0.0.5", BURST - 1, BURST - 1},
        {"::ffff:10.0.0.5", 3, 1}, // the same sender over a dual-stack socket
        {"0:0:0:0:ffff::", 1, 1},  // not mapped: an IPv6 network, not 10.0.0.5 or 0.0.0.0
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.address);
        EXPECT_EQ(s.answered, answered(s.address, 1024, 1000, s.sent));
    }
    EXPECT_EQ(0, answered("2001:db8::1", 31337, 1000, 1)) << "the server port over IPv6 too";
}

TEST(BoGuard, ClockWrapsAround)
{
    boForgetSenders();
    EXPECT_EQ(BURST, answered("10.0.0.3", 1024, 0xFFFFFF00ul, BURST + 5));
    EXPECT_EQ(3, answered("10.0.0.3", 1024, 0xFFFFFF00ul + 300, 25));
}

// A flood of forged addresses fills the table; it renews no budget still in
// use, and newcomers are turned away only until a remembered budget is whole
// again.
TEST(BoGuard, FullTableRenewsNoBudget)
{
    boForgetSenders();
    EXPECT_EQ(BURST, answered("10.0.0.9", 1024, 0, BURST + 5));
    for (int i = 1; i < BO_SENDERS; i++)
        ASSERT_EQ(1, answered(dotted(i).c_str(), 1024, 0, 1)) << dotted(i);
    EXPECT_EQ(0, answered("10.2.0.1", 1024, 50, 1)) << "no room: every budget is in use";
    EXPECT_EQ(0, answered("10.0.0.9", 1024, 50, 1)) << "the spent budget is still spent";
    // 100 ms on, the flood's budgets are whole again (each used one reply);
    // the spent one has earned one reply only.
    EXPECT_EQ(BURST, answered("10.2.0.1", 1024, 100, BURST + 5));
    EXPECT_EQ(1, answered("10.0.0.9", 1024, 100, 5));
}
