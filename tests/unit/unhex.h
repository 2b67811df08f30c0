// The bytes a hex text stands for, for the tests that write their vectors
// in hex as the documents publishing them do.
#ifndef LW_TEST_UNHEX_H
#define LW_TEST_UNHEX_H

#include <stdlib.h>
#include <string>

static inline std::string unhex(const char *hex)
{
    std::string out;
    for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) {
        char byte[3] = {hex[i], hex[i + 1], 0};
        out.push_back((char)strtoul(byte, NULL, 16));
    }
    return out;
}

#endif
