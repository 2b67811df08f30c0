// The Windows persona's header work on arbitrary header lines: a field's
// value stays inside the line, and Basic credentials and NTLM tokens stay
// inside their buffers, whatever the bytes.
#include "protocols/iisreply.h"
#include "protocols/ntlm.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > HTTP_FIELD_LINE_LIMIT)
        size = HTTP_FIELD_LINE_LIMIT;
    // As the line reader leaves a line: terminated, possibly NULs inside.
    char *line = (char *)malloc(size + 1);
    memcpy(line, data, size);
    line[size] = 0;
    const char *value = NULL;
    int valueLength = -1;
    if (headerField(line, (int)size, "Authorization", &value, &valueLength)) {
        if (value < line || valueLength < 0 || value + valueLength > line + size)
            abort();
        BasicCredentials *credentials = (BasicCredentials *)malloc(sizeof *credentials);
        if (readBasicCredentials(value, credentials)) {
            if (credentials->userLength < 0 || credentials->passwordLength < 0 ||
                credentials->userLength + credentials->passwordLength > HTTP_CREDENTIALS_LIMIT)
                abort();
            volatile char sink = 0;
            for (int i = 0; i < credentials->userLength; i++)
                sink ^= credentials->user[i];
            for (int i = 0; i < credentials->passwordLength; i++)
                sink ^= credentials->password[i];
            (void)sink;
        }
        free(credentials);
        // An NTLM token is no longer than any message of ours may be.
        std::string token;
        int negotiate;
        if (readNtlmAuthorization(value, &token, &negotiate) &&
            (token.empty() || token.size() > NTLM_MESSAGE_LIMIT))
            abort();
    }
    // Whether a request line is well-formed is read up to the line's NUL.
    isRequestLine(line);
    free(line);
    return 0;
}
