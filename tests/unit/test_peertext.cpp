#include "base/peertext.h"

#include <gtest/gtest.h>
#include <string>

TEST(PeerText, EscapesControlBytesAndDelOnly)
{
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain text", "plain text"},
        {"a\r\nb", "a\\x0d\\x0ab"},
        {std::string("\x1b[2J\x7f", 5), "\\x1b[2J\\x7f"},
        {"caf\xe9 \xff", "caf\xe9 \xff"},
        {"%s%n", "%s%n"},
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
