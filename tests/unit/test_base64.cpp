// The credentials decoder, quirks included: optional padding, the lone
// character after the full groups, the cut at the capacity.
#include "protocols/base64.h"

#include <gtest/gtest.h>
#include <string.h>
#include <string>

TEST(Base64, DecodesTheRunAtTheStart)
{
    struct Case {
        const char *input;
        std::string decoded; // up to the first NUL
    } cases[] = {
        {"dXNlcjpwYXNz", "user:pass"},
        {"dXNlcjpwYXNzMQ==", "user:pass1"},
        {"dXNlcjpwYXNzMQ", "user:pass1"}, // padding is optional
        {"QQ", "A"},
        {"QQ==", "A"},
        {"QUI", "AB"},
        {"QUI=", "AB"},
        {" \t \tQQ==", "A"}, // blanks and tabs before the text are skipped
        {"\nQQ==", ""},      // nothing else is
        {"QQ==QUJD", "A"},   // whatever follows the run is ignored
        {"QQ QUJD", "A"},
        {"!abc", ""},
        {"", ""},
        {"AAAA", ""},       // decodes to NUL bytes: an empty text
        {"\xc3\xa9QQ", ""}, // bytes above 0x7F are outside the alphabet
        {"+/+/", "\xfb\xff\xbf"},
        // A lone character after the full groups gives v*4|4, and a second
        // byte w/4 when the character after the one that ended the run has
        // the value w.
        {"Q", "D"},
        {"QUJDS", "ABCL"},
        {"Q=Z", "D\x06"},
        {"QUJDS=Z", "ABCL\x06"},
        {"Q==", "D"},
    };
    for (const Case &c : cases) {
        char out[256];
        memset(out, '#', sizeof out);
        decodeBase64Bytes(c.input, out, 255);
        EXPECT_EQ(c.decoded, std::string(out)) << c.input;
    }
}

TEST(Base64, StopsAtTheCapacity)
{
    struct Case {
        size_t alphabetCharacters;
        int capacity;
        size_t nulAt;
    } cases[] = {
        {400, 255, 255}, // the first 340 characters give exactly 255 bytes
        {341, 255, 255}, {340, 255, 255},
        {339, 255, 254}, // three characters in the last group: two bytes
        {338, 255, 253}, {8, 3, 3},
        {8, 4, 3}, // a capacity that is no multiple of 3 counts as the one below
        {8, 0, 0},
    };
    for (const Case &c : cases) {
        std::string input(c.alphabetCharacters, 'Q'); // "QQQQ" is 41 04 10
        char out[300];
        memset(out, '#', sizeof out);
        decodeBase64Bytes(input.c_str(), out, c.capacity);
        SCOPED_TRACE(std::to_string(c.alphabetCharacters) + " at " + std::to_string(c.capacity));
        EXPECT_EQ(0, out[c.nulAt]);
        for (size_t i = 0; i < c.nulAt; i++)
            ASSERT_EQ("A\x04\x10"[i % 3], out[i]) << i;
        for (size_t i = c.capacity + 1; i < sizeof out; i++)
            ASSERT_EQ('#', out[i]) << "written beyond capacity + 1 at " << i;
    }
}

TEST(Base64, EncodesWithPaddingAndRoundTrips)
{
    struct Case {
        std::string bytes;
        const char *text;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {std::string("NTLMSSP\0\2\0\0\0\xff\xfe", 14), "TlRMTVNTUAACAAAA//4="},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.text, encodeBase64(c.bytes));
        char out[64];
        int n = decodeBase64Bytes(c.text, out, 63);
        EXPECT_EQ(c.bytes, std::string(out, (size_t)n));
    }
}
