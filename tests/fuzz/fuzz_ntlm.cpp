// NTLM's parsers on arbitrary bytes: the first byte picks which message the
// rest is read as. A NEGOTIATE read is answered with a CHALLENGE whose own
// fields lie inside it; an AUTHENTICATE read gives its cracker's line.
#include "protocols/ntlm.h"

#include <stdint.h>
#include <stdlib.h>
#include <string>

static unsigned field(const std::string &m, size_t at, size_t *offset)
{
    const unsigned char *p = (const unsigned char *)m.data() + at;
    *offset = p[4] | (size_t)p[5] << 8 | (size_t)p[6] << 16 | (size_t)p[7] << 24;
    return p[0] | (unsigned)p[1] << 8;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const unsigned char *message = data + 1;
    size_t length = size - 1;
    ntlmMessageType(message, length);
    if (data[0] & 1) {
        NtlmNegotiate negotiate;
        if (parseNtlmNegotiate(message, length, &negotiate)) {
            HostNames names;
            std::string name((const char *)message + length / 2, length - length / 2);
            makeHostNames(name.c_str(), NULL, &names);
            const unsigned char challenge[NTLM_CHALLENGE_SIZE] = {0};
            std::string reply;
            buildNtlmChallenge(&reply, ntlmChallengeFlags(negotiate.flags), challenge, &names,
                               0);
            size_t offset;
            unsigned targetLength = field(reply, 12, &offset);
            if (offset + targetLength > reply.size())
                abort();
            unsigned infoLength = field(reply, 40, &offset);
            if (offset + infoLength != reply.size())
                abort();
        }
    } else {
        NtlmAuthenticate auth;
        if (parseNtlmAuthenticate(message, length, &auth)) {
            const unsigned char challenge[NTLM_CHALLENGE_SIZE] = {0};
            std::string line = ntlmCrackerLine(&auth, challenge);
            if (auth.version != NTLM_ANONYMOUS && line.empty())
                abort();
            if (auth.ntResponse.size() > length || auth.userUnits.size() > 2 * length)
                abort();
        }
    }
    return 0;
}
