// The VNC decoy's version parser on arbitrary bytes: a version it accepts
// is one of the three it speaks, and only a well-formed "RFB 003.xxx\n"
// is accepted; the hex form of any bytes is twice as long and reads back.
#include "protocols/rfb.h"
#include "protocols/wirebytes.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size >= RFB_VERSION_SIZE) {
        int minor = parseRfbVersion(data);
        if (minor != 0 && minor != 3 && minor != 7 && minor != 8)
            abort();
        if (minor && (memcmp(data, "RFB 003.", 8) != 0 || data[11] != '\n'))
            abort();
        std::string offer, failure;
        if (minor) {
            buildSecurityOffer(&offer, minor);
            buildAuthFailure(&failure, minor);
            if (offer.size() != (minor == 3 ? 4u : 2u) || failure.size() < 4)
                abort();
        }
    }
    std::string hex = hexText(data, size);
    if (hex.size() != 2 * size)
        abort();
    for (size_t i = 0; i < size; i++)
        if (strtoul(hex.substr(2 * i, 2).c_str(), NULL, 16) != data[i])
            abort();
    std::string password((const char *)data, size);
    unsigned char key[8];
    vncDesKey(password.c_str(), key);
    return 0;
}
