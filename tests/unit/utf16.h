// An ASCII text as the little-endian UTF-16 code units NTLM and TDS carry
// names in, for the tests that build such messages by hand.
#ifndef LW_TEST_UTF16_H
#define LW_TEST_UTF16_H

#include <string>

static inline std::string utf16Units(const std::string &ascii)
{
    std::string out;
    for (char c : ascii) {
        out.push_back(c);
        out.push_back(0);
    }
    return out;
}

#endif
