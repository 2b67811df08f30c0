// Writes IPv4 and IPv6 addresses as people write them.

#include "protocols/addresstext.h"

#include <stdio.h>
#include <string.h>

void ipv4AddressText(const unsigned char *bytes, char *text, size_t size)
{
    snprintf(text, size, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
}

int isIpv4Mapped(const unsigned char *bytes)
{
    static const unsigned char prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    return memcmp(bytes, prefix, sizeof prefix) == 0;
}

// The shortest form: lower-case hex without leading zeros, and the longest
// run of two or more zero groups (the first of equal runs) written "::".
void ipv6AddressText(const unsigned char *bytes, unsigned long scope, char *text, size_t size)
{
    if (size == 0)
        return;
    if (isIpv4Mapped(bytes) && scope == 0) {
        ipv4AddressText(bytes + 12, text, size);
        return;
    }
    unsigned groups[8];
    for (int i = 0; i < 8; i++)
        groups[i] = (unsigned)bytes[2 * i] << 8 | bytes[2 * i + 1];
    int bestStart = -1, bestLength = 0;
    for (int i = 0; i < 8;) {
        if (groups[i] != 0) {
            i++;
            continue;
        }
        int start = i;
        while (i < 8 && groups[i] == 0)
            i++;
        if (i - start > bestLength) {
            bestStart = start;
            bestLength = i - start;
        }
    }
    if (bestLength < 2)
        bestStart = -1;
    char out[ADDRESS_TEXT_SIZE];
    size_t used = 0;
    for (int i = 0; i < 8; i++) {
        if (i == bestStart) {
            used += (size_t)snprintf(out + used, sizeof out - used, "::");
            i += bestLength - 1;
            continue;
        }
        int afterGap = bestStart >= 0 && i == bestStart + bestLength;
        used += (size_t)snprintf(out + used, sizeof out - used, "%s%x",
                                 i == 0 || afterGap ? "" : ":", groups[i]);
    }
    if (scope != 0)
        snprintf(out + used, sizeof out - used, "%%%lu", scope);
    snprintf(text, size, "%s", out);
}
