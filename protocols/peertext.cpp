// Escapes the bytes a peer sent for an event line.

#include "protocols/peertext.h"

#include <string.h>

// A backslash is escaped too: otherwise a peer could type the four
// characters of an escape and pass them off as a byte it never sent.
static int peerByteEscaped(unsigned char c)
{
    return c < 0x20 || c == 0x7f || (c >= 0x80 && c <= 0x9f) || c == '\\';
}

char *peerTextN(const char *text, size_t len, char *out, size_t outSize)
{
    static const char hex[] = "0123456789abcdef";
    if (!outSize)
        return out;
    size_t o = 0;
    for (size_t i = 0; i < len; i++) {
        unsigned char c = (unsigned char)text[i];
        if (peerByteEscaped(c)) {
            if (o + 4 >= outSize)
                break;
            out[o++] = '\\';
            out[o++] = 'x';
            out[o++] = hex[c >> 4];
            out[o++] = hex[c & 15];
        } else {
            if (o + 1 >= outSize)
                break;
            out[o++] = (char)c;
        }
    }
    out[o] = 0;
    return out;
}

char *peerText(const char *text, char *out, size_t outSize)
{
    return peerTextN(text, strlen(text), out, outSize);
}
