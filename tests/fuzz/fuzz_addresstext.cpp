// Addresses as lines show them: every IPv6 address reads back, through the
// system's own parser, as the sixteen bytes it was made from (an IPv4-mapped
// one as its IPv4 address), and a short buffer still gets a terminated text.
#include "protocols/addresstext.h"

#include <arpa/inet.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void check(bool condition)
{
    if (!condition)
        abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 17)
        return 0;
    const unsigned char *bytes = data;
    unsigned long scope = data[16] & 1 ? data[16] : 0;
    char text[ADDRESS_TEXT_SIZE];
    ipv6AddressText(bytes, scope, text, sizeof text);
    check(strlen(text) < sizeof text);
    char plain[ADDRESS_TEXT_SIZE];
    snprintf(plain, sizeof plain, "%s", text);
    char *percent = strchr(plain, '%');
    check((percent != NULL) == (scope != 0));
    if (percent) {
        check(strtoul(percent + 1, NULL, 10) == scope);
        *percent = 0;
    }
    unsigned char back[16];
    if (isIpv4Mapped(bytes) && scope == 0) {
        check(inet_pton(AF_INET, plain, back) == 1);
        check(memcmp(back, bytes + 12, 4) == 0);
    } else {
        check(inet_pton(AF_INET6, plain, back) == 1);
        check(memcmp(back, bytes, 16) == 0);
        // Never a longer form than the system's own, which is the shortest.
        char system[INET6_ADDRSTRLEN];
        check(inet_ntop(AF_INET6, bytes, system, sizeof system) != NULL);
        check(strlen(plain) <= strlen(system));
    }
    size_t room = data[16] >> 1;
    if (room < sizeof text) {
        char small[ADDRESS_TEXT_SIZE];
        memset(small, 'x', sizeof small);
        ipv6AddressText(bytes, scope, small, room);
        if (room > 0)
            check(strlen(small) < room && strncmp(small, text, strlen(small)) == 0);
    }
    return 0;
}
