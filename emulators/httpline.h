// The text work of the HTTP decoy, apart from its socket: which request
// lines it accepts, the cut of a request line after its URL, and the user
// and password of a Basic credentials header. No Windows header: it is also
// built natively for the fuzzers.
#ifndef LW_HTTPLINE_H
#define LW_HTTPLINE_H

#define CREDENTIALS_SIZE 256 // decoded credentials: 255 bytes and a NUL
#define CREDENTIALS_PREFIX "Authorization: Basic "

// Whether the line begins with "GET ", "POST ", "HEAD " or "PUT " (exact case).
int isAcceptedMethod(const char *line);

// Ends the line after its URL: the method, the whitespace after it as it
// came, and the URL; the protocol version and whatever follows are dropped.
void cutAfterUrl(char *line);

// For a line that begins with the credentials prefix: decodes what follows
// into decoded (CREDENTIALS_SIZE bytes), points user and password into it
// or at "<NULL>", and returns 1. Any other line: returns 0, nothing changed.
int readCredentials(const char *line, char *decoded, const char **user, const char **password);

#endif
