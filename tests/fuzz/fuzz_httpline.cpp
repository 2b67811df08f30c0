// The HTTP decoy's text work on arbitrary request and header lines, as the
// line reader hands them over (at most 255 characters, no line feed, NULs
// kept in a request line), and the escaping that puts them into event lines.
#include "protocols/peertext.h"
#include "protocols/httpline.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define LINE_LIMIT 255

// Every control byte (C0, DEL, C1) and the backslash become a four-character
// escape; nothing else changes, and nothing of the text is lost when the
// buffer has its size.
static void checkEscaped(const char *text, size_t length)
{
    char *escaped = (char *)malloc(PEER_TEXT_SIZE(CREDENTIALS_SIZE));
    peerTextN(text, length, escaped, PEER_TEXT_SIZE(CREDENTIALS_SIZE));
    size_t expected = 0;
    for (const unsigned char *p = (const unsigned char *)text;
         p < (const unsigned char *)text + length; p++)
        expected += *p < 0x20 || *p == 0x7f || (*p >= 0x80 && *p <= 0x9f) || *p == '\\' ? 4 : 1;
    if (strlen(escaped) != expected)
        abort();
    for (const unsigned char *p = (const unsigned char *)escaped; *p; p++)
        if (*p < 0x20 || *p == 0x7f || (*p >= 0x80 && *p <= 0x9f))
            abort();
    free(escaped);
}

static void checkCredentials(const char *line)
{
    char *decoded = (char *)malloc(CREDENTIALS_SIZE);
    Credentials credentials = {NULL, -1, NULL, -1};
    if (readCredentials(line, decoded, &credentials)) {
        if (!credentials.user || !credentials.password)
            abort();
        if (credentials.userLength < 0 || credentials.passwordLength < 0 ||
            credentials.userLength + credentials.passwordLength > CREDENTIALS_SIZE - 1)
            abort();
        checkEscaped(credentials.user, (size_t)credentials.userLength);
        checkEscaped(credentials.password, (size_t)credentials.passwordLength);
    } else if (credentials.user || credentials.password) {
        abort();
    }
    free(decoded);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    int length = (int)(size < LINE_LIMIT ? size : LINE_LIMIT);
    char *line = (char *)malloc(length + 1);
    memcpy(line, data, length);
    line[length] = 0;

    int accepted = isAcceptedMethod(line);
    char *original = (char *)malloc(length + 1);
    memcpy(original, line, length + 1);
    int cut = cutAfterUrl(line, length);
    // The cut only ever shortens the line, keeps the method whole and
    // terminates what it keeps.
    if (cut < 0 || cut > length || line[cut] != 0 || memcmp(line, original, cut) != 0)
        abort();
    if (accepted && cut < 4)
        abort();
    checkEscaped(line, (size_t)cut);

    // A header line ends at its first NUL; as it came, and as the text of a
    // credentials header.
    char *header = (char *)malloc(LINE_LIMIT + 1);
    snprintf(header, LINE_LIMIT + 1, "%s%s", CREDENTIALS_PREFIX, original);
    checkCredentials(original);
    checkCredentials(header);
    free(header);
    free(original);
    free(line);
    return 0;
}
