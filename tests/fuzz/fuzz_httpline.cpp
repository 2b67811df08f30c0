// The HTTP decoy's text work on arbitrary request and header lines, as the
// line reader hands them over (at most 255 characters, no line feed), and
// the escaping that puts them into event lines.
#include "base/peertext.h"
#include "emulators/httpline.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define LINE_LIMIT 255

// Every control byte (C0, DEL, C1) and the backslash become a four-character
// escape; nothing else changes, and nothing of the text is lost when the
// buffer has its size.
static void checkEscaped(const char *text)
{
    char *escaped = (char *)malloc(PEER_TEXT_SIZE(CREDENTIALS_SIZE));
    peerText(text, escaped, PEER_TEXT_SIZE(CREDENTIALS_SIZE));
    size_t expected = 0;
    for (const unsigned char *p = (const unsigned char *)text; *p; p++)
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
    const char *user = NULL;
    const char *password = NULL;
    if (readCredentials(line, decoded, &user, &password)) {
        if (!user || !password)
            abort();
        if (strlen(user) > CREDENTIALS_SIZE - 1 || strlen(password) > CREDENTIALS_SIZE - 1)
            abort();
        checkEscaped(user);
        checkEscaped(password);
    } else if (user || password) {
        abort();
    }
    free(decoded);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    size_t length = strnlen((const char *)data, size < LINE_LIMIT ? size : LINE_LIMIT);
    char *line = (char *)malloc(length + 1);
    memcpy(line, data, length);
    line[length] = 0;

    int accepted = isAcceptedMethod(line);
    char *original = strdup(line);
    cutAfterUrl(line);
    // The cut only ever shortens the line, and keeps the method whole.
    size_t cut = strlen(line);
    if (memcmp(line, original, cut) != 0)
        abort();
    if (accepted && cut < 4)
        abort();
    checkEscaped(line);

    // The line as it came, and as the text of a credentials header.
    char *header = (char *)malloc(LINE_LIMIT + 1);
    snprintf(header, LINE_LIMIT + 1, "%s%s", CREDENTIALS_PREFIX, original);
    checkCredentials(original);
    checkCredentials(header);
    free(header);
    free(original);
    free(line);
    return 0;
}
