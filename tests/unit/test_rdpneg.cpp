// The Remote Desktop decoy's wire format: Connection Requests with and
// without a cookie and a negotiation request, cut short and with lengths
// that lie, the Connection Confirm, and ClientHellos of TLS 1.2 and 1.3
// clients.
#include "protocols/rdpneg.h"

#include <gtest/gtest.h>
#include <string>

// A TPKT-framed Connection Request with this variable part.
static std::string request(const std::string &data)
{
    std::string x224 = std::string("\xE0\0\0\0\0\0", 6) + data;
    std::string tpdu = std::string(1, (char)x224.size()) + x224;
    size_t length = 4 + tpdu.size();
    return std::string("\x03\x00", 2) + (char)(length >> 8) + (char)length + tpdu;
}

static std::string negotiation(unsigned char protocols)
{
    return std::string("\x01\x00\x08\x00", 4) + (char)protocols + std::string(3, '\0');
}

TEST(RdpNeg, ConnectionRequests)
{
    struct Case {
        std::string packet;
        int ok;
        std::string cookie, user;
        int hasUser, hasNegotiation;
        unsigned long protocols;
        std::string names;
    } cases[] = {
        {request("Cookie: mstshash=alice\r\n" + negotiation(0x0B)), 1, "mstshash=alice", "alice",
         1, 1, 0x0B, "RDP, TLS, CredSSP, CredSSP with early user authorization"},
        {request(negotiation(0x00)), 1, "", "", 0, 1, 0, "RDP"},
        {request("Cookie: msts=3640205228.15629.0000\r\n"), 1, "msts=3640205228.15629.0000", "", 0,
         0, 0, "RDP"},
        {request(""), 1, "", "", 0, 0, 0, "RDP"},
        // A cookie without its line end runs to the end of the request.
        {request("Cookie: mstshash=bob"), 1, "mstshash=bob", "bob", 1, 0, 0, "RDP"},
        // Protocol bits nobody knows are named by number.
        {request(negotiation(0x21)), 1, "", "", 0, 1, 0x21, "RDP, TLS, 0x20"},
        // A Connection Confirm is no request.
        {std::string("\x03\0\0\x0b\x06\xd0\0\0\0\0\0", 11), 0, "", "", 0, 0, 0, ""},
        {std::string("\x03\0\0\x07\x06\xe0\0", 7), 0, "", "", 0, 0, 0, ""}, // cut short
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cookie + "/" + c.names);
        RdpRequest parsed;
        ASSERT_EQ(c.ok, parseConnectionRequest((const unsigned char *)c.packet.data(),
                                               c.packet.size(), &parsed));
        if (!c.ok)
            continue;
        EXPECT_EQ(c.cookie, parsed.cookie);
        EXPECT_EQ(c.user, parsed.user);
        EXPECT_EQ(c.hasUser, parsed.hasUser);
        EXPECT_EQ(c.hasNegotiation, parsed.hasNegotiation);
        EXPECT_EQ(c.protocols, parsed.protocols);
        EXPECT_EQ(c.names, rdpProtocolNames(&parsed));
    }
}

TEST(RdpNeg, LyingLengthIndicatorIsCutToThePacket)
{
    std::string packet = request("Cookie: mstshash=eve\r\n" + negotiation(0x03));
    packet[4] = (char)0xFF; // says more follows than does
    RdpRequest parsed;
    ASSERT_TRUE(parseConnectionRequest((const unsigned char *)packet.data(), packet.size(),
                                       &parsed));
    EXPECT_EQ("eve", parsed.user);
    EXPECT_EQ(0x03UL, parsed.protocols);
    packet[4] = 8; // says less: the negotiation request falls outside
    ASSERT_TRUE(parseConnectionRequest((const unsigned char *)packet.data(), packet.size(),
                                       &parsed));
    EXPECT_FALSE(parsed.hasNegotiation);
    EXPECT_EQ("", parsed.user);
    packet[4] = 0; // less than the fixed part
    ASSERT_TRUE(parseConnectionRequest((const unsigned char *)packet.data(), packet.size(),
                                       &parsed));
    EXPECT_FALSE(parsed.hasNegotiation);
    EXPECT_EQ("", parsed.cookie);
}

TEST(RdpNeg, TpktHeaders)
{
    EXPECT_EQ(19, parseTpktHeader((const unsigned char *)"\x03\x00\x00\x13"));
    EXPECT_EQ(0, parseTpktHeader((const unsigned char *)"\x03\x00\x00\x03"));
    EXPECT_EQ(0, parseTpktHeader((const unsigned char *)"\x16\x03\x01\x00"));
    EXPECT_EQ(0, parseTpktHeader((const unsigned char *)"\x03\x01\x00\x13"));
}

TEST(RdpNeg, ConfirmSelectsCredSspOrSaysItIsRequired)
{
    RdpRequest asked;
    asked.protocols = 0x0B;
    std::string out;
    EXPECT_EQ(1, buildConnectionConfirm(&out, &asked));
    EXPECT_EQ(std::string("\x03\0\0\x13\x0e\xd0\0\0\x12\x34\0\x02\x1f\x08\0\x02\0\0\0", 19), out);
    asked.protocols = 0x01;
    EXPECT_EQ(0, buildConnectionConfirm(&out, &asked));
    EXPECT_EQ(std::string("\x03\0\0\x13\x0e\xd0\0\0\x12\x34\0\x03\0\x08\0\x05\0\0\0", 19), out);
}

// A ClientHello handshake message with these extensions.
static std::string hello(unsigned legacy, const std::string &extensions)
{
    std::string body;
    body += (char)(legacy >> 8);
    body += (char)legacy;
    body += std::string(32, 'r');
    body += std::string("\x00", 1);                // no session id
    body += std::string("\x00\x04\x13\x01\xc0\x2f", 6); // two suites
    body += std::string("\x01\x00", 2);            // null compression
    body += (char)(extensions.size() >> 8);
    body += (char)extensions.size();
    body += extensions;
    return std::string("\x01\x00", 2) + (char)(body.size() >> 8) + (char)body.size() + body;
}

static std::string extension(unsigned type, const std::string &data)
{
    return std::string(1, (char)(type >> 8)) + (char)type + (char)(data.size() >> 8) +
           (char)data.size() + data;
}

TEST(RdpNeg, ClientHellos)
{
    std::string versions13 = extension(43, std::string("\x06\x7a\x7a\x03\x04\x03\x03", 7));
    std::string sni = extension(0, std::string("\x00\x0c\x00\x00\x09" "127.0.0.1", 14));
    struct Case {
        std::string body;
        int ok;
        std::string versions, serverName;
    } cases[] = {
        {hello(0x0303, sni + versions13), 1, "TLS 1.3, TLS 1.2", "127.0.0.1"},
        {hello(0x0303, ""), 1, "TLS 1.2", ""},
        {hello(0x0301, ""), 1, "TLS 1.0", ""},
        {hello(0x0300, ""), 1, "SSL 3.0", ""},
        // Cut inside the extensions: what is whole is kept.
        {hello(0x0303, sni + versions13).substr(0, 49 + sni.size()), 1, "TLS 1.2", "127.0.0.1"},
        // An extension whose length runs past the end is dropped.
        {hello(0x0303, std::string("\x00\x2b\xff\xff\x02\x03\x04", 7)), 1, "TLS 1.2", ""},
        {std::string("\x02\x00\x00\x00\x03\x03", 6), 0, "", ""}, // a ServerHello
        {std::string("\x01\x00", 2), 0, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.versions);
        TlsHello parsed;
        ASSERT_EQ(c.ok, parseClientHello((const unsigned char *)c.body.data(), c.body.size(),
                                         &parsed));
        EXPECT_EQ(c.versions, parsed.versions);
        EXPECT_EQ(c.serverName, parsed.serverName);
    }
    EXPECT_EQ(517, parseTlsRecordHeader((const unsigned char *)"\x16\x03\x01\x02\x05"));
    EXPECT_EQ(-1, parseTlsRecordHeader((const unsigned char *)"\x17\x03\x03\x00\x05"));
    EXPECT_EQ(-1, parseTlsRecordHeader((const unsigned char *)"\x16\x03\x03\xff\xff"));
}
