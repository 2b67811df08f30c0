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

// Ends the line of length characters (a NUL among them is a character of
// the URL like any other) after its URL: the method, the whitespace after it
// as it came, and the URL; the protocol version and whatever follows are
// dropped. Returns the length left.
int cutAfterUrl(char *line, int length);

// The user and password of a credentials header: bytes as decoded (NULs
// kept), or "<NULL>".
struct Credentials {
    const char *user;
    int userLength;
    const char *password;
    int passwordLength;
};

// For a line that begins with the credentials prefix: decodes what follows
// into decoded (CREDENTIALS_SIZE bytes), points the credentials into it or
// at "<NULL>" (user and password when nothing decodes, the password when
// the decoded bytes have no colon), and returns 1. Any other line: returns
// 0, nothing changed.
int readCredentials(const char *line, char *decoded, Credentials *credentials);

#endif
