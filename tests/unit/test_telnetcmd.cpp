// The Telnet commands taken out of what a client sends, in receives of
// chosen sizes: what is left as typed, and when the client has answered
// every option of our offer.
#include "protocols/telnetcmd.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

// The Windows service's offer: DO 0x25, WILL 1, WILL 3, DO 0x27, DO 0x1F,
// DO 0, WILL 0.
static const std::string OFFER("\xff\xfd\x25\xff\xfb\x01\xff\xfb\x03\xff\xfd\x27\xff\xfd\x1f"
                               "\xff\xfd\x00\xff\xfb\x00",
                               21);

TEST(TelnetCommands, TakenOutOfWhatIsTyped)
{
    struct Case {
        const char *name;
        std::vector<std::string> receives;
        std::string typed;
        bool answered;
    } cases[] = {
        {"every option refused, and an offer of the client's",
         {std::string("\xff\xfc\x25\xff\xfe\x01\xff\xfe\x03\xff\xfc\x27\xff\xfc\x1f\xff\xfc\x00"
                      "\xff\xfe\x00\xff\xfb\x22",
                      24)},
         "",
         true},
        {"every option accepted, one byte at a time",
         {"\xff", "\xfb", "\x25",
          "\xff", "\xfd", "\x01",
          "\xff", "\xfd", "\x03",
          "\xff", "\xfb", "\x27",
          "\xff", "\xfb", "\x1f",
          "\xff", "\xfb", std::string(1, '\0'),
          "\xff", "\xfd", std::string(1, '\0')},
         "",
         true},
        {"binary answered only one way round",
         {std::string("\xff\xfc\x25\xff\xfe\x01\xff\xfe\x03\xff\xfc\x27\xff\xfc\x1f\xff\xfc\x00"
                      "\xff\xfc\x00",
                      21)},
         "",
         false},
        {"an answer to what we did not offer counts for nothing",
         {"\xff\xfb\x18\xff\xfd\x18"},
         "",
         false},
        {"a subnegotiation split, NULs and all, then text",
         {std::string("ab\xff\xfa\x1f\x00", 6), std::string("\x50\x00\x18\xff", 4),
          "\xf0"
          "cd"},
         "abcd",
         false},
        {"an escaped 0xFF is typed, inside a subnegotiation it is not",
         {"x\xff\xff", "y\xff\xfa\x18\xff\xff\xff\xf0z"},
         "x\xffyz",
         false},
        {"two-byte commands (NOP, GA, AYT) are taken out",
         {"a\xff\xf1"
          "b\xff\xf9"
          "c\xff\xf6"},
         "abc",
         false},
        {"line ends and NULs are typed",
         {std::string("u\r\0p\r\n", 6)},
         std::string("u\r\0p\r\n", 6),
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TelnetFilter filter;
        initTelnetFilter(&filter, OFFER.data(), (int)OFFER.size(), 512);
        std::string typed;
        for (std::string got : c.receives) {
            int kept = filterTelnet(&filter, &got[0], (int)got.size());
            typed.append(got, 0, (size_t)kept);
        }
        EXPECT_EQ(c.typed, typed);
        EXPECT_EQ(c.answered, telnetOfferAnswered(&filter) != 0);
        EXPECT_FALSE(telnetFlooded(&filter));
    }
}

TEST(TelnetCommands, FloodIsNoticedPastTheLimit)
{
    TelnetFilter filter;
    initTelnetFilter(&filter, OFFER.data(), (int)OFFER.size(), 16);
    std::string sub = "\xff\xfa\x18" + std::string(13, 'x'); // 16 command bytes
    EXPECT_EQ(0, filterTelnet(&filter, &sub[0], (int)sub.size()));
    EXPECT_FALSE(telnetFlooded(&filter));
    std::string more = "x";
    filterTelnet(&filter, &more[0], 1);
    EXPECT_TRUE(telnetFlooded(&filter));
    EXPECT_EQ(17, filter.commandBytes);
}

// The client's NTLM inside the Authentication option, as nmap and Windows'
// client send it: kept apart from what is typed, its IACs unescaped, and
// taken only when its data size lies inside what came.
TEST(TelnetCommands, AuthenticationSubnegotiation)
{
    const std::string head("\xff\xfa\x25\x00\x0f\x00\x00", 7), type("\x02\x00\x00\x00", 4);
    const std::string token("NTLMSSP\0\x01\xff", 10), escaped("NTLMSSP\0\x01\xff\xff", 11);
    struct Case {
        const char *name;
        std::string bytes;
        int taken;
        std::string token;
    } cases[] = {
        {"whole, an IAC in it", head + std::string("\x0a\0\0\0", 4) + type + escaped + "\xff\xf0",
         1, token},
        {"a size past what came", head + std::string("\x0b\0\0\0", 4) + type + escaped + "\xff\xf0",
         0, ""},
        {"a size that wraps", head + std::string("\xff\xff\xff\xff", 4) + type + "\xff\xf0", 0, ""},
        {"too short", std::string("\xff\xfa\x25\x00\x0f\xff\xf0", 7), 0, ""},
        {"another type", std::string("\xff\xfa\x25\x00\x05\x00\x00\0\0\0\0\0\0\0\0\xff\xf0", 17), 0,
         ""},
        {"another option's", std::string("\xff\xfa\x18\x00XTERM\xff\xf0", 11), 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TelnetFilter filter;
        initTelnetFilter(&filter, OFFER.data(), (int)OFFER.size(), 8192);
        std::string data = "a" + c.bytes + "b";
        int kept = filterTelnet(&filter, &data[0], (int)data.size());
        EXPECT_EQ("ab", data.substr(0, (size_t)kept));
        int command = -1;
        std::string got;
        EXPECT_EQ(c.taken, takeTelnetAuth(&filter, &command, &got));
        if (c.taken) {
            EXPECT_EQ(TNAP_NEGOTIATE, command);
            EXPECT_EQ(c.token, got);
        }
        EXPECT_EQ(0, takeTelnetAuth(&filter, &command, &got)); // taken once
    }

    std::string reply;
    buildTelnetAuthReply(&reply, TNAP_CHALLENGE, std::string("N\xff", 2));
    EXPECT_EQ(std::string("\xff\xfa\x25\x02\x0f\x00\x01\x02\0\0\0\x02\0\0\0N\xff\xff\xff\xf0", 20),
              reply);
    buildTelnetAuthReply(&reply, TNAP_REJECT, "");
    EXPECT_EQ(std::string("\xff\xfa\x25\x02\x0f\x00\x04\0\0\0\0\0\0\0\0\xff\xf0", 17), reply);
}
