#include "protocols/addresstext.h"
#include "protocols/peertext.h"

#include <gtest/gtest.h>
#include <string>

// Every escape in a line stands for one byte the peer sent: the backslash is
// escaped itself, and so are the C1 bytes 0x80 to 0x9F; the rest of the high
// half is text.
TEST(PeerText, EscapesControlBytesDelC1AndBackslashOnly)
{
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain text", "plain text"},
        {"a\r\nb", "a\\x0d\\x0ab"},
        {std::string("\x1b[2J\x7f", 5), "\\x1b[2J\\x7f"},
        {"caf\xe9 \xff", "caf\xe9 \xff"},
        {"%s%n", "%s%n"},
        {"\\x0a", "\\x5cx0a"},
        {"C:\\boot.ini\\", "C:\\x5cboot.ini\\x5c"},
        {"\x7f\x80\x9b\x9f\xa0\xe9", "\\x7f\\x80\\x9b\\x9f\xa0\xe9"},
    };
    for (const Case &c : cases) {
        char out[64];
        EXPECT_EQ(c.out, peerTextN(c.in.data(), c.in.size(), out, sizeof out)) << c.in;
    }
}

TEST(PeerText, CutNeverSplitsAnEscape)
{
    char out[8];
    EXPECT_STREQ("ab\\x0a", peerText("ab\ncd", out, 7));
    EXPECT_STREQ("abc", peerText("abc\n", out, 6));
}

// Addresses read as people write them: IPv6 in its shortest form, and an
// IPv4 peer of a dual-stack socket as the dotted quad it always was.
TEST(AddressText, Ipv6ShortestFormAndMappedIpv4)
{
    struct Case {
        unsigned char bytes[16];
        unsigned long scope;
        const char *text;
    } cases[] = {
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 0, "::1"},
        {{0}, 0, "::"},
        {{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7}, 0, "2001:db8::7"},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 0, 2, 7}, 0, "192.0.2.7"},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1}, 5, "::ffff:7f00:1%5"},
        // One zero group stays written; of equal runs the first is shortened.
        {{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1}, 0, "2001:db8:0:1:1:1:1:1"},
        {{0x20, 0x01, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0}, 0, "2001::1:0:0:1:0"},
        {{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1}, 0, "2001:db8::1:0:0:1"},
        {{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0xAB, 0xCD, 0, 0, 0, 0, 0, 0}, 12, "fe80::abcd:0:0:0%12"},
        {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
          0xff},
         4294967295ul,
         "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff%4294967295"},
    };
    for (const Case &c : cases) {
        char text[ADDRESS_TEXT_SIZE];
        ipv6AddressText(c.bytes, c.scope, text, sizeof text);
        EXPECT_STREQ(c.text, text);
    }
    const unsigned char v4[4] = {10, 0, 0, 255};
    char text[ADDRESS_TEXT_SIZE];
    ipv4AddressText(v4, text, sizeof text);
    EXPECT_STREQ("10.0.0.255", text);
    char tiny[5];
    ipv6AddressText(cases[2].bytes, 0, tiny, sizeof tiny);
    EXPECT_STREQ("2001", tiny) << "a short buffer gets a cut, terminated text";
}
