// decodeBase64Bytes on arbitrary text and capacities: never reads past the
// input's NUL or writes past capacity + 1 bytes, and gives back exactly what
// a standard encoder put in.
#include "protocols/base64.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

static const char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

static size_t encode(const uint8_t *data, size_t size, char *out, int pad)
{
    size_t o = 0;
    for (size_t i = 0; i < size; i += 3) {
        unsigned v = data[i] << 16;
        if (i + 1 < size)
            v |= data[i + 1] << 8;
        if (i + 2 < size)
            v |= data[i + 2];
        out[o++] = ALPHABET[v >> 18 & 63];
        out[o++] = ALPHABET[v >> 12 & 63];
        if (i + 1 < size)
            out[o++] = ALPHABET[v >> 6 & 63];
        else if (pad)
            out[o++] = '=';
        if (i + 2 < size)
            out[o++] = ALPHABET[v & 63];
        else if (pad)
            out[o++] = '=';
    }
    out[o] = 0;
    return o;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    int capacity = data[0] * 3 / 2; // multiples of 3 and others, up to 382
    data++;
    size--;

    // Arbitrary text, cut at its first NUL into a buffer of exactly that
    // size, so that any read beyond the NUL is caught.
    size_t textLength = strnlen((const char *)data, size);
    char *text = (char *)malloc(textLength + 1);
    memcpy(text, data, textLength);
    text[textLength] = 0;
    char *output = (char *)malloc(capacity + 1);
    decodeBase64Bytes(text, output, capacity);
    if (strlen(output) > (size_t)capacity)
        abort();
    free(output);
    free(text);

    // Bytes without a NUL among them survive a round trip through a standard
    // encoding, with or without padding, as long as they fit.
    if (size <= 255 && !memchr(data, 0, size)) {
        char encoded[400];
        char decoded[256];
        for (int pad = 0; pad < 2; pad++) {
            encode(data, size, encoded, pad);
            decodeBase64Bytes(encoded, decoded, 255);
            if (strlen(decoded) != size || memcmp(decoded, data, size) != 0)
                abort();
        }
    }
    return 0;
}
