// The text work of the HTTP decoy's Windows Server persona, apart from its
// socket: header fields matched as IIS matches them, Basic credentials kept
// whole, and the replies of IIS and of the kernel's HTTP listener under it.
// No Windows header: it is also built natively for the fuzzers.
#ifndef LW_IISREPLY_H
#define LW_IISREPLY_H

#include <string>

#define HTTP_FIELD_LINE_LIMIT 8192    // characters of the request line or of one header line
#define HTTP_HEADER_BLOCK_LIMIT 65536 // bytes of all the header lines, line ends counted
#define HTTP_CREDENTIALS_LIMIT 1024   // decoded credentials kept

// Whether the line (length bytes) is a header field called name, the name
// matched in any case and ending at the colon; *value then points at the
// value and *valueLength counts it, the blanks around it left out.
int headerField(const char *line, int length, const char *name, const char **value,
                int *valueLength);

// Credentials of the Basic scheme, decoded: user and password point into
// decoded (HTTP_CREDENTIALS_LIMIT bytes at most, and a NUL), cut at the
// first colon. Empty credentials, and those without a colon, stand as
// "<NULL>" where a part is missing, as the classic decoy logs them.
struct BasicCredentials {
    char decoded[HTTP_CREDENTIALS_LIMIT + 3];
    const char *user;
    int userLength;
    const char *password;
    int passwordLength;
};

// For an Authorization value (NUL-terminated at or after its end) of the
// Basic scheme, the scheme's name in any case: fills credentials and
// returns 1. Any other value: returns 0.
int readBasicCredentials(const char *value, BasicCredentials *credentials);

// Whether the line is method, one space, target, one space and an HTTP
// version "HTTP/d.d": a request the listener takes, whatever its method.
int isRequestLine(const char *line);

// "Tue, 22 Dec 2026 10:05:03 GMT". weekday 0 is Sunday, month 1 January.
#define HTTP_DATE_SIZE 30
void formatHttpDate(int weekday, int day, int month, int year, int hour, int minute, int second,
                    char out[HTTP_DATE_SIZE]);

// IIS's answer to a request without valid credentials: Windows
// authentication (Negotiate, NTLM) offered beside Basic, which names realm;
// a HEAD request gets the header alone. The connection closes after it.
void iisUnauthorized(const char *realm, const char *date, int withBody, std::string *out);

// The NTLM token of an Authorization value (NUL-terminated at or after its
// end) of the NTLM or Negotiate scheme, any case: its bytes decoded into
// token (NTLM_MESSAGE_LIMIT of them at most), *negotiate set for the
// Negotiate scheme. Any other value, or one without a token: 0.
int readNtlmAuthorization(const char *value, std::string *token, int *negotiate);
// The 401 that carries the server's CHALLENGE (challenge: its bytes) in
// the scheme the client used; the connection stays open for the client's
// answer.
void iisNtlmChallenge(int negotiate, const std::string &challenge, const char *date,
                      int withBody, std::string *out);

// The HTTP listener's own refusals, sent before IIS sees the request.
enum {
    HTTPSYS_BAD_REQUEST,      // a request line it cannot take
    HTTPSYS_URL_TOO_LONG,     // a request line over the limit
    HTTPSYS_FIELD_TOO_LONG,   // a header line over the limit
    HTTPSYS_REQUEST_TOO_LONG, // header lines over the block's limit
};
void httpSysError(int which, const char *date, std::string *out);

#endif
