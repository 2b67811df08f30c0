// The RFB version handshake, VNC authentication's messages and the DES key
// a VNC password makes.

#include "protocols/rfb.h"
#include "protocols/wirebytes.h"

#include <string.h>

const char RFB_SERVER_VERSION[RFB_VERSION_SIZE + 1] = "RFB 003.008\n";

// The three decimal digits at p; 0 when they are not all digits.
static int digits(const unsigned char *p, int *value)
{
    *value = 0;
    for (int i = 0; i < 3; i++) {
        if (p[i] < '0' || p[i] > '9')
            return 0;
        *value = *value * 10 + (p[i] - '0');
    }
    return 1;
}

int parseRfbVersion(const unsigned char *bytes)
{
    int major, minor;
    if (memcmp(bytes, "RFB ", 4) != 0 || bytes[7] != '.' || bytes[11] != '\n' ||
        !digits(bytes + 4, &major) || !digits(bytes + 8, &minor) || major != 3 || minor < 3)
        return 0;
    if (minor >= 8)
        return 8;
    return minor == 7 ? 7 : 3;
}

void buildSecurityOffer(std::string *out, int minor)
{
    out->clear();
    if (minor == 3) {
        putBig32(out, RFB_SECURITY_VNC);
        return;
    }
    out->push_back(1);
    out->push_back(RFB_SECURITY_VNC);
}

void buildAuthFailure(std::string *out, int minor)
{
    out->clear();
    putBig32(out, 1);
    if (minor >= 8) {
        putBig32(out, sizeof RFB_FAILURE_REASON - 1);
        out->append(RFB_FAILURE_REASON);
    }
}

void vncDesKey(const char *password, unsigned char key[8])
{
    memset(key, 0, 8);
    for (int i = 0; i < 8 && password[i]; i++) {
        unsigned char b = (unsigned char)password[i], r = 0;
        for (int bit = 0; bit < 8; bit++)
            if (b & (1 << bit))
                r |= (unsigned char)(0x80 >> bit);
        key[i] = r;
    }
}
