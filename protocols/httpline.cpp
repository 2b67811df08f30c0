// Checks and cuts HTTP request lines and decodes Basic credentials.

#include "protocols/httpline.h"
#include "protocols/base64.h"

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

int cutAfterUrl(char *line, int length)
{
    const unsigned char *text = (const unsigned char *)line;
    int i = 0;
    while (i < length && !isBlank(text[i]))
        i++;
    while (i < length && isBlank(text[i]))
        i++;
    while (i < length && !isBlank(text[i]))
        i++;
    line[i] = 0;
    return i;
}

int readCredentials(const char *line, char *decoded, Credentials *credentials)
{
    size_t prefixLength = sizeof CREDENTIALS_PREFIX - 1;
    if (strncmp(line, CREDENTIALS_PREFIX, prefixLength) != 0)
        return 0;
    // Every decoded byte counts, a NUL among them: it is what the peer sent.
    int size = decodeBase64Bytes(line + prefixLength, decoded, CREDENTIALS_SIZE - 1);
    const char *colon = (const char *)memchr(decoded, ':', (size_t)size);
    credentials->user = decoded;
    credentials->userLength = size;
    credentials->password = NULL_TEXT;
    credentials->passwordLength = sizeof NULL_TEXT - 1;
    if (size == 0) {
        credentials->user = NULL_TEXT;
        credentials->userLength = sizeof NULL_TEXT - 1;
    } else if (colon) {
        credentials->userLength = (int)(colon - decoded);
        credentials->password = colon + 1;
        credentials->passwordLength = size - credentials->userLength - 1;
    }
    return 1;
}
