// The escaping of peer text for event lines: what comes out holds no byte
// that could break or forge a line, and reads back to exactly the bytes the
// peer sent (a prefix of them when the room runs out), so that no two peer
// texts ever look alike in the log.
#include "protocols/peertext.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

static void check(bool condition)
{
    if (!condition)
        abort();
}

static int hexValue(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Reads an escaped text back into the bytes it stands for; returns their count.
static size_t unescape(const char *text, unsigned char *out)
{
    size_t n = 0;
    for (const unsigned char *p = (const unsigned char *)text; *p;) {
        check(*p >= 0x20 && *p != 0x7f && !(*p >= 0x80 && *p <= 0x9f));
        if (*p != '\\') {
            out[n++] = *p++;
            continue;
        }
        check(p[1] == 'x');
        int high = hexValue(p[2]);
        check(high >= 0);
        int low = hexValue(p[3]);
        check(low >= 0);
        unsigned char byte = (unsigned char)(high * 16 + low);
        // Only what must be escaped is.
        check(byte < 0x20 || byte == 0x7f || (byte >= 0x80 && byte <= 0x9f) || byte == '\\');
        out[n++] = byte;
        p += 4;
    }
    return n;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte picks the room, so that cuts are tried as well.
    size_t len = size - 1;
    const char *text = (const char *)data + 1;
    size_t room = data[0] == 0 ? PEER_TEXT_SIZE(len) : data[0];
    char *out = (char *)malloc(room);
    check(peerTextN(text, len, out, room) == out);
    size_t outLength = strlen(out);
    check(outLength < room);
    unsigned char *back = (unsigned char *)malloc(len + 1);
    size_t n = unescape(out, back);
    check(n <= len && memcmp(back, text, n) == 0);
    if (room == PEER_TEXT_SIZE(len))
        check(n == len);
    else if (n < len) {
        // Cut only where the next byte, escaped or not, would not have fitted.
        unsigned char c = (unsigned char)text[n];
        size_t next = c < 0x20 || c == 0x7f || (c >= 0x80 && c <= 0x9f) || c == '\\' ? 4 : 1;
        check(outLength + next >= room);
    }
    free(back);
    free(out);
    return 0;
}
