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

// Up to four hex digits of one IPv6 group; the digits taken, 0 for none.
static int parseGroup(const char *text, unsigned *group)
{
    int n = 0;
    *group = 0;
    for (; n < 4; n++) {
        char c = text[n];
        int digit = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
        if (digit < 0)
            break;
        *group = *group << 4 | (unsigned)digit;
    }
    return n;
}

// Reads a dotted quad into four bytes; 0 when text is not one.
static int parseIpv4(const char *text, unsigned char *bytes)
{
    for (int i = 0; i < 4; i++) {
        unsigned value = 0;
        int digits = 0;
        while (*text >= '0' && *text <= '9' && digits < 4) {
            value = value * 10 + (unsigned)(*text++ - '0');
            digits++;
        }
        if (digits == 0 || value > 255 || *text != (i < 3 ? '.' : 0))
            return 0;
        bytes[i] = (unsigned char)value;
        if (i < 3)
            text++;
    }
    return 4;
}

int parseAddressText(const char *text, unsigned char bytes[16])
{
    if (!text || !text[0])
        return 0;
    if (!strchr(text, ':'))
        return parseIpv4(text, bytes);
    // Groups before a "::" fill from the front, those after it from the
    // back; the zeros between are what "::" stands for.
    unsigned head[8], tail[8];
    int headCount = 0, tailCount = 0, gap = 0;
    const char *at = text;
    if (at[0] == ':' && at[1] == ':') {
        gap = 1;
        at += 2;
    }
    while (*at && *at != '%') {
        unsigned group;
        int n = parseGroup(at, &group);
        if (n == 0 || headCount + tailCount == 8)
            return 0;
        if (gap)
            tail[tailCount++] = group;
        else
            head[headCount++] = group;
        at += n;
        if (*at == ':' && at[1] == ':') {
            if (gap)
                return 0;
            gap = 1;
            at += 2;
        } else if (*at == ':') {
            at++;
            if (!*at || *at == '%')
                return 0;
        } else if (*at && *at != '%') {
            return 0;
        }
    }
    if (gap ? headCount + tailCount > 7 : headCount != 8)
        return 0;
    unsigned groups[8] = {0};
    for (int i = 0; i < headCount; i++)
        groups[i] = head[i];
    for (int i = 0; i < tailCount; i++)
        groups[8 - tailCount + i] = tail[i];
    for (int i = 0; i < 8; i++) {
        bytes[2 * i] = (unsigned char)(groups[i] >> 8);
        bytes[2 * i + 1] = (unsigned char)groups[i];
    }
    return 16;
}
