// Decodes Base64 as a careless server would, and encodes it.

#include "protocols/base64.h"

#include <stddef.h>

// Value of each byte in the alphabet "A-Z a-z 0-9 + /"; 64 marks every other
// byte: "=", NUL, blanks and 0x80-0xFF included.
// clang-format off
static const unsigned char BASE64_TABLE[256] = {
    64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64,
    64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64,
    64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 62, 64, 64, 64, 63,
    52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 64, 64, 64, 64, 64, 64,
    64,  0,  1,  2,  3,  4,  5,  6,  7,  8,  9, 10, 11, 12, 13, 14,
    15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 64, 64, 64, 64, 64,
    64, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40,
    41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 64, 64, 64, 64, 64,
    64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64,
    64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64,
    64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64,
    64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64,
    64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64,
    64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64,
    64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64,
    64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64,
};
// clang-format on

int decodeBase64Bytes(const char *input, char *output, int capacity)
{
    if (capacity < 0)
        capacity = 0;
    capacity -= capacity % 3; // whole groups only, or the last one would overrun output
    const unsigned char *p = (const unsigned char *)input;
    while (*p == ' ' || *p == '\t')
        p++;
    size_t n = 0;
    while (BASE64_TABLE[p[n]] <= 63)
        n++;
    size_t size = (n + 3) / 4 * 3;
    if (size > (size_t)capacity) {
        n = (size_t)capacity * 4 / 3;
        size = (size_t)capacity;
    }
    // The last group may reach past the run: it reads the bytes there as
    // they are up to the terminating NUL, and nothing beyond it.
    size_t groups = (n + 3) / 4;
    int ended = 0;
    size_t position = 0;
    unsigned third = 64;
    unsigned char *out = (unsigned char *)output;
    for (size_t g = 0; g < groups; g++) {
        unsigned v[4];
        for (int k = 0; k < 4; k++, position++) {
            if (!ended && p[position] == 0)
                ended = 1;
            v[k] = ended ? 64 : BASE64_TABLE[p[position]];
        }
        *out++ = (unsigned char)(v[0] << 2 | v[1] >> 4);
        *out++ = (unsigned char)(v[1] << 4 | v[2] >> 2);
        *out++ = (unsigned char)(v[2] << 6 | v[3]);
        third = v[2];
    }
    // A short last group: its third position tells two characters (one
    // byte) from three (two bytes).
    if (n % 4 != 0)
        size -= third == 64 ? 2 : 1;
    output[size] = 0;
    return (int)size;
}

std::string encodeBase64(const std::string &bytes)
{
    static const char ALPHABET[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        size_t left = bytes.size() - i;
        unsigned long v = (unsigned long)(unsigned char)bytes[i] << 16;
        if (left > 1)
            v |= (unsigned long)(unsigned char)bytes[i + 1] << 8;
        if (left > 2)
            v |= (unsigned char)bytes[i + 2];
        out.push_back(ALPHABET[v >> 18 & 63]);
        out.push_back(ALPHABET[v >> 12 & 63]);
        out.push_back(left > 1 ? ALPHABET[v >> 6 & 63] : '=');
        out.push_back(left > 2 ? ALPHABET[v & 63] : '=');
    }
    return out;
}
