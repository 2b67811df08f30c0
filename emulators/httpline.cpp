#include "emulators/httpline.h"
#include "emulators/base64.h"

#include <string.h>

static const char *const ACCEPTED_METHODS[] = {"GET ", "POST ", "HEAD ", "PUT "};

static const char NULL_TEXT[] = "<NULL>";

int isAcceptedMethod(const char *line)
{
    for (const char *method : ACCEPTED_METHODS)
        if (strncmp(line, method, strlen(method)) == 0)
            return 1;
    return 0;
}

// Space, tab, line feed, vertical tab, form feed, carriage return; never a
// byte above 0x7F, whatever the locale says.
static int isBlank(unsigned char c)
{
    return c == ' ' || (c >= 0x09 && c <= 0x0D);
}

void cutAfterUrl(char *line)
{
    unsigned char *p = (unsigned char *)line;
    while (*p && !isBlank(*p))
        p++;
    while (*p && isBlank(*p))
        p++;
    while (*p && !isBlank(*p))
        p++;
    *p = 0;
}

int readCredentials(const char *line, char *decoded, const char **user, const char **password)
{
    size_t prefixLength = sizeof CREDENTIALS_PREFIX - 1;
    if (strncmp(line, CREDENTIALS_PREFIX, prefixLength) != 0)
        return 0;
    decodeBase64(line + prefixLength, decoded, CREDENTIALS_SIZE - 1);
    char *colon = strchr(decoded, ':');
    if (decoded[0] == 0) {
        *user = NULL_TEXT;
        *password = NULL_TEXT;
    } else if (!colon) {
        *user = decoded;
        *password = NULL_TEXT;
    } else {
        *colon = 0;
        *user = decoded;
        *password = colon + 1;
    }
    return 1;
}
