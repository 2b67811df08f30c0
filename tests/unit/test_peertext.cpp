#include "base/peertext.h"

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
