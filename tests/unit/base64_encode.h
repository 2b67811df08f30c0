// A Base64 encoder of the tests' own, so that a case shows the bytes a client
// would send without going through the decoder under test. No Windows header:
// the native build compiles the tests that use it as well.
#ifndef LW_BASE64_ENCODE_H
#define LW_BASE64_ENCODE_H

#include <string>

inline std::string base64Encode(const std::string &bytes)
{
    static const char ALPHABET[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        unsigned v = (unsigned char)bytes[i] << 16;
        if (i + 1 < bytes.size())
            v |= (unsigned char)bytes[i + 1] << 8;
        if (i + 2 < bytes.size())
            v |= (unsigned char)bytes[i + 2];
        out += ALPHABET[v >> 18 & 63];
        out += ALPHABET[v >> 12 & 63];
        out += i + 1 < bytes.size() ? ALPHABET[v >> 6 & 63] : '=';
        out += i + 2 < bytes.size() ? ALPHABET[v & 63] : '=';
    }
    return out;
}

#endif
