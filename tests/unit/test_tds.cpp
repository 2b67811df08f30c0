// The SQL Server decoy's wire format: PRELOGIN options and login records
// as clients send them, cut short and with lengths that lie, and the exact
// bytes of the replies.
#include "protocols/tds.h"
#include "tests/unit/utf16.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

typedef std::vector<unsigned char> Bytes;

static Bytes hex(const char *text)
{
    Bytes out;
    for (const char *p = text; p[0] && p[1]; p += 2) {
        if (*p == ' ') {
            p--;
            continue;
        }
        out.push_back((unsigned char)std::stoi(std::string(p, 2), NULL, 16));
    }
    return out;
}

TEST(Tds, PreloginOptions)
{
    struct Case {
        const char *payload;
        int ok, hasVersion, encryption, hasMars;
    } cases[] = {
        // VERSION 9.0, ENCRYPTION off.
        {"00000b0006 0100110001 ff 090000000000 00", 1, 1, 0, 0},
        // ENCRYPTION required, MARS, no VERSION.
        {"01000b0001 04000c0001 ff 01 00", 1, 0, 1, 1},
        {"ff", 1, 0, -1, 0},
        {"", 0, 0, -1, 0},                     // no terminator
        {"00000b0006 01", 0, 0, -1, 0},        // an option cut short
        {"0000ff0006 ff", 0, 0, -1, 0},        // an offset past the end
        {"0000060006 ff 0900", 0, 0, -1, 0},   // a length past the end
        {"0000060003 ff 090000", 1, 0, -1, 0}, // too short a version is ignored
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.payload);
        Bytes payload = hex(c.payload);
        TdsPrelogin prelogin;
        EXPECT_EQ(c.ok, parsePrelogin(payload.data(), payload.size(), &prelogin));
        if (!c.ok)
            continue;
        EXPECT_EQ(c.hasVersion, prelogin.hasVersion);
        EXPECT_EQ(c.encryption, prelogin.encryption);
        EXPECT_EQ(c.hasMars, prelogin.hasMars);
    }
}

TEST(Tds, PreloginReplyBytes)
{
    std::string reply;
    buildPreloginReply(&reply, 0, TDS_SERVER_VERSION);
    Bytes expected = hex("0401002500000100 0000150006 01001b0001 02001c0001 03001d0000 ff "
                         "100003e80006 02 00");
    EXPECT_EQ(std::string(expected.begin(), expected.end()), reply);
    buildPreloginReply(&reply, 1, TDS_SERVER_VERSION);
    expected = hex("0401002b00000100 00001a0006 0100200001 0200210001 0300220000 0400220001 ff "
                   "100003e80006 02 00 00");
    EXPECT_EQ(std::string(expected.begin(), expected.end()), reply);
    TdsHeader header;
    ASSERT_TRUE(parseTdsHeader((const unsigned char *)reply.data(), &header));
    EXPECT_EQ((int)reply.size(), header.length);
}

TEST(Tds, HeaderLengthBelowItsOwnSizeIsRefused)
{
    for (const char *text : {"1201000000000100", "1201000700000100"}) {
        Bytes bytes = hex(text);
        TdsHeader header;
        EXPECT_FALSE(parseTdsHeader(bytes.data(), &header)) << text;
    }
    Bytes bytes = hex("1001ffff00000100");
    TdsHeader header;
    ASSERT_TRUE(parseTdsHeader(bytes.data(), &header));
    EXPECT_EQ(0x10, header.type);
    EXPECT_EQ(0xFFFF, header.length);
}

static std::string scrambled(const std::string &utf16)
{
    std::string out = utf16;
    for (char &c : out) {
        unsigned char b = (unsigned char)c;
        c = (char)((unsigned char)(b << 4 | b >> 4) ^ 0xA5);
    }
    return out;
}

// A LOGIN7 payload with these texts, in the order of the record's pairs
// (host, user, password, application, server, extension, library,
// language, database).
static std::string login7(const std::vector<std::string> &texts, unsigned long version,
                          unsigned char flags2 = 0x03)
{
    std::string fixed(94, '\0');
    fixed[4] = (char)version;
    fixed[5] = (char)(version >> 8);
    fixed[6] = (char)(version >> 16);
    fixed[7] = (char)(version >> 24);
    fixed[25] = (char)flags2;
    std::string data;
    for (size_t i = 0; i < texts.size(); i++) {
        size_t at = 36 + 4 * i;
        size_t offset = 94 + data.size();
        fixed[at] = (char)offset;
        fixed[at + 1] = (char)(offset >> 8);
        fixed[at + 2] = (char)(texts[i].size() / 2);
        fixed[at + 3] = (char)(texts[i].size() / 2 >> 8);
        data += texts[i];
    }
    return fixed + data;
}

TEST(Tds, Login7Fields)
{
    std::string password = utf16Units("p@ss \"w\"");
    std::string payload =
        login7({utf16Units("WS7"), utf16Units("sa"), scrambled(password), utf16Units("TSQL"),
                utf16Units("DB1"), "", "", utf16Units("us_english"), utf16Units("payroll")},
               0x74000004);
    TdsLogin login;
    ASSERT_TRUE(parseLogin7((const unsigned char *)payload.data(), payload.size(), &login));
    EXPECT_EQ(0x74000004UL, login.tdsVersion);
    EXPECT_EQ("WS7", login.host);
    EXPECT_EQ("sa", login.user);
    EXPECT_EQ("p@ss \"w\"", login.password);
    EXPECT_EQ("TSQL", login.application);
    EXPECT_EQ("DB1", login.server);
    EXPECT_EQ("payroll", login.database);
    EXPECT_EQ(utf16Units("sa"), login.userWire);
    EXPECT_FALSE(login.integrated);
}

TEST(Tds, Login7TextsBeyondAsciiBecomeUtf8)
{
    struct Case {
        std::string utf16;
        std::string utf8;
    } cases[] = {
        {std::string("\xe4\x00", 2), "\xc3\xa4"},                 // U+00E4
        {std::string("\xac\x20", 2), "\xe2\x82\xac"},             // U+20AC
        {std::string("\x3d\xd8\x00\xde", 4), "\xf0\x9f\x98\x80"}, // U+1F600, a pair
        {std::string("\x3d\xd8\x41\x00", 4), "\xed\xa0\xbd"
                                             "A"},          // a lone high surrogate
        {std::string("\x00\xde", 2), "\xed\xb8\x80"},       // a lone low surrogate
        {std::string("\x00\x00", 2), std::string("\0", 1)}, // NUL kept
    };
    for (const Case &c : cases) {
        std::string payload = login7({"", c.utf16, scrambled(c.utf16)}, 0x74000004);
        TdsLogin login;
        ASSERT_TRUE(parseLogin7((const unsigned char *)payload.data(), payload.size(), &login));
        EXPECT_EQ(c.utf8, login.user);
        EXPECT_EQ(c.utf8, login.password);
    }
}

TEST(Tds, Login7LyingAndCutRecords)
{
    std::string good =
        login7({utf16Units("H"), utf16Units("user"), scrambled(utf16Units("pw"))}, 0x71000001);
    TdsLogin login;
    // The fixed part of TDS 7.0 is the least a login can be.
    EXPECT_FALSE(parseLogin7((const unsigned char *)good.data(), 85, &login));
    EXPECT_TRUE(parseLogin7((const unsigned char *)good.data(), 86, &login));
    EXPECT_EQ("", login.user) << "texts past the end are left out";

    // A user name whose length runs past the end: left empty, the rest kept.
    std::string lying = good;
    lying[42] = (char)0xFF;
    ASSERT_TRUE(parseLogin7((const unsigned char *)lying.data(), lying.size(), &login));
    EXPECT_EQ("", login.user);
    EXPECT_EQ("H", login.host);
    EXPECT_EQ("pw", login.password);

    // An offset past the end.
    lying = good;
    lying[44] = (char)0xF0;
    lying[45] = (char)0xFF;
    ASSERT_TRUE(parseLogin7((const unsigned char *)lying.data(), lying.size(), &login));
    EXPECT_EQ("", login.password);
    EXPECT_EQ("user", login.user);

    // Windows authentication, by flag or by SSPI data.
    std::string integrated = login7({utf16Units("H")}, 0x74000004, 0x83);
    ASSERT_TRUE(parseLogin7((const unsigned char *)integrated.data(), integrated.size(), &login));
    EXPECT_TRUE(login.integrated);
    std::string sspi = good + "NTLMSSP";
    sspi[78] = (char)good.size();
    sspi[80] = 7;
    ASSERT_TRUE(parseLogin7((const unsigned char *)sspi.data(), sspi.size(), &login));
    EXPECT_TRUE(login.integrated);
    EXPECT_EQ("NTLMSSP", login.sspi);
}

TEST(Tds, Login7SspiData)
{
    std::string base = login7({utf16Units("H")}, 0x74000004, 0x83);
    struct Case {
        const char *what;
        unsigned length;      // cbSSPI
        unsigned long longLength; // cbSSPILong, read when cbSSPI is 0xFFFF
        size_t extra;         // bytes of SSPI data after the texts
        const char *sspi;
    } cases[] = {
        {"short form", 5, 0, 5, "AAAAA"},
        {"past the end", 6, 0, 5, ""},
        {"long form", 0xFFFF, 4, 5, "AAAA"},
        {"long form past the end", 0xFFFF, 6, 5, ""},
        {"long form that wraps", 0xFFFF, 0xFFFFFFFFUL, 5, ""},
    };
    for (const Case &c : cases) {
        std::string payload = base + std::string(c.extra, 'A');
        payload[78] = (char)base.size();
        payload[79] = (char)(base.size() >> 8);
        payload[80] = (char)c.length;
        payload[81] = (char)(c.length >> 8);
        for (int i = 0; i < 4; i++)
            payload[90 + i] = (char)(c.longLength >> (8 * i));
        TdsLogin login;
        ASSERT_TRUE(parseLogin7((const unsigned char *)payload.data(), payload.size(), &login));
        EXPECT_EQ(c.sspi, login.sspi) << c.what;
        EXPECT_TRUE(login.integrated) << c.what; // the flag says so in any case
    }
}

TEST(Tds, SspiReplyAndIntegratedLoginFailure)
{
    std::string reply;
    buildSspiReply(&reply, "NTLMSSP");
    Bytes expected = hex("04010012 00000100 ed 0700 4e544c4d535350");
    EXPECT_EQ(std::string(expected.begin(), expected.end()), reply);

    TdsLogin login;
    login.tdsVersion = 0x74000004;
    buildIntegratedLoginFailure(&reply, &login, "SQL01");
    TdsHeader header;
    ASSERT_TRUE(parseTdsHeader((const unsigned char *)reply.data(), &header));
    EXPECT_EQ((int)reply.size(), header.length);
    // ERROR 18452, state 1, class 14, the text in UCS-2, then the server.
    EXPECT_EQ(std::string("\xaa", 1), reply.substr(8, 1));
    EXPECT_EQ(std::string("\x14\x48\0\0\x01\x0e", 6), reply.substr(11, 6));
    EXPECT_NE(
        std::string::npos,
        reply.find(utf16Units("Login failed. The login is from an untrusted domain and cannot "
                              "be used with Integrated authentication.") +
                   "\x05" + utf16Units("SQL01")));
    EXPECT_EQ(std::string("\xfd\x02\0", 3), reply.substr(reply.size() - 13, 3));
}

TEST(Tds, Login42Fields)
{
    std::string payload(512, '\0');
    auto field = [&](size_t at, const std::string &text, int length) {
        payload.replace(at, text.size(), text);
        payload[at + 30] = (char)length;
    };
    field(0, "HOST1", 5);
    field(31, "sa", 2);
    field(62, std::string(30, 'p'), 200); // a length beyond its field
    field(140, "squelda 1.0", 11);
    field(171, "", 0);
    TdsLogin login;
    ASSERT_TRUE(parseLogin42((const unsigned char *)payload.data(), payload.size(), &login));
    EXPECT_EQ(0UL, login.tdsVersion);
    EXPECT_EQ("HOST1", login.host);
    EXPECT_EQ("sa", login.user);
    EXPECT_EQ(std::string(30, 'p'), login.password);
    EXPECT_EQ("squelda 1.0", login.application);
    EXPECT_EQ("", login.server);
    EXPECT_FALSE(parseLogin42((const unsigned char *)payload.data(), 201, &login));
    EXPECT_TRUE(parseLogin42((const unsigned char *)payload.data(), 202, &login));
}

TEST(Tds, LoginFailureBytes)
{
    TdsLogin login;
    login.userWire = utf16Units("sa");
    struct Case {
        unsigned long version;
        const char *expected;
    } cases[] = {
        // TDS 7.4: four-byte line number, eight-byte row count.
        {0x74000004, "04010060 00000100 aa 4800 18480000 01 0e 1b00"
                     "4c006f00670069006e0020006600610069006c0065006400200066006f00720020007500"
                     "730065007200200027007300610027002e00"
                     "02 44003100 00 01000000"
                     "fd 0200 0000 0000000000000000"},
        // TDS 7.1: two-byte line number, four-byte row count.
        {0x71000001, "0401005a 00000100 aa 4600 18480000 01 0e 1b00"
                     "4c006f00670069006e0020006600610069006c0065006400200066006f00720020007500"
                     "730065007200200027007300610027002e00"
                     "02 44003100 00 0100"
                     "fd 0200 0000 00000000"},
    };
    for (const Case &c : cases) {
        login.tdsVersion = c.version;
        std::string reply;
        buildLoginFailure(&reply, &login, "D1");
        Bytes expected = hex(c.expected);
        EXPECT_EQ(std::string(expected.begin(), expected.end()), reply) << std::hex << c.version;
    }
    // TDS 4.2 speaks bytes.
    TdsLogin old;
    old.userWire = "sa";
    std::string reply;
    buildLoginFailure(&reply, &old, "D1");
    Bytes expected = hex("0401003d 00000100 aa 2900 18480000 01 0e 1b00");
    std::string head(expected.begin(), expected.end());
    EXPECT_EQ(head, reply.substr(0, head.size()));
    EXPECT_EQ("Login failed for user 'sa'.\x02"
              "D1",
              reply.substr(head.size(), 30));
    EXPECT_EQ(std::string("\0\x01\0\xfd\x02\0\0\0\0\0\0\0", 12), reply.substr(head.size() + 30));
}

TEST(Tds, LongUserNamesAreCutInTheReply)
{
    TdsLogin login;
    login.tdsVersion = 0x74000004;
    login.userWire = utf16Units(std::string(60000, 'u')) + "x"; // and an odd byte
    std::string reply;
    buildLoginFailure(&reply, &login, std::string(300, 'S').c_str());
    TdsHeader header;
    ASSERT_TRUE(parseTdsHeader((const unsigned char *)reply.data(), &header));
    EXPECT_EQ((int)reply.size(), header.length);
    EXPECT_NE(std::string::npos, reply.find(utf16Units(std::string(128, 'u') + "'.")));
    EXPECT_EQ(std::string::npos, reply.find(utf16Units(std::string(129, 'u'))));
}
