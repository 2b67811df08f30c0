// The VNC decoy's wire format: the version handshake as clients send it,
// the security offer and the refusal for each protocol version, and the
// DES key rule of VNC passwords.
#include "protocols/commonpasswords.h"
#include "protocols/rfb.h"
#include "protocols/wirebytes.h"

#include <gtest/gtest.h>
#include <string.h>
#include <string>

TEST(Rfb, ClientVersions)
{
    struct Case {
        const char *text;
        int minor;
    } cases[] = {
        {"RFB 003.003\n", 3}, {"RFB 003.007\n", 7}, {"RFB 003.008\n", 8},
        {"RFB 003.005\n", 3}, // between the known ones: as 3.3
        {"RFB 003.889\n", 8}, // Apple's Screen Sharing
        {"RFB 003.002\n", 0}, {"RFB 004.001\n", 0}, {"RFB 003.008\r", 0},
        {"RFB 003,008\n", 0}, {"rfb 003.008\n", 0}, {"RFB 0x3.008\n", 0},
        {"GET / HTTP/1", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.minor, parseRfbVersion((const unsigned char *)c.text)) << c.text;
}

TEST(Rfb, OfferAndRefusalBytes)
{
    std::string out;
    buildSecurityOffer(&out, 3);
    EXPECT_EQ(std::string("\0\0\0\2", 4), out);
    buildSecurityOffer(&out, 7);
    EXPECT_EQ(std::string("\1\2", 2), out);
    buildSecurityOffer(&out, 8);
    EXPECT_EQ(std::string("\1\2", 2), out);
    buildAuthFailure(&out, 3);
    EXPECT_EQ(std::string("\0\0\0\1", 4), out);
    buildAuthFailure(&out, 7);
    EXPECT_EQ(std::string("\0\0\0\1", 4), out);
    buildAuthFailure(&out, 8);
    EXPECT_EQ(std::string("\0\0\0\1\0\0\0\x15" "Authentication failed", 29), out);
    EXPECT_STREQ("RFB 003.008\n", RFB_SERVER_VERSION);
}

TEST(Rfb, DesKeyOfAPassword)
{
    struct Case {
        const char *password;
        unsigned char key[8];
    } cases[] = {
        {"password", {0x0e, 0x86, 0xce, 0xce, 0xee, 0xf6, 0x4e, 0x26}},
        {"12", {0x8c, 0x4c, 0, 0, 0, 0, 0, 0}},                        // padded with zeros
        {"longer than eight", {0x36, 0xf6, 0x76, 0xe6, 0xa6, 0x4e, 0x04, 0x2e}}, // cut at eight
        {"", {0, 0, 0, 0, 0, 0, 0, 0}},
        {"\x80\x01", {0x01, 0x80, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        unsigned char key[8];
        vncDesKey(c.password, key);
        EXPECT_EQ(0, memcmp(c.key, key, 8)) << c.password;
    }
}

TEST(Rfb, HexAndCommonPasswords)
{
    const unsigned char bytes[] = {0x00, 0x9f, 0xa0, 0xff};
    EXPECT_EQ("009fa0ff", hexText(bytes, sizeof bytes));
    EXPECT_EQ("", hexText(bytes, 0));
    int count = 0;
    for (int i = 0; COMMON_PASSWORDS[i]; i++, count++) {
        EXPECT_GT(strlen(COMMON_PASSWORDS[i]), 0u);
        EXPECT_LE(strlen(COMMON_PASSWORDS[i]), 8u) << COMMON_PASSWORDS[i];
    }
    EXPECT_GE(count, 10);
}
