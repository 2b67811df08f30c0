// Matches request headers as IIS does and builds IIS's replies.

#include "protocols/iisreply.h"
#include "protocols/base64.h"
#include "protocols/hostprofile.h"
#include "protocols/ntlm.h"

#include <stdio.h>
#include <string.h>

static const char NULL_TEXT[] = "<NULL>";

// The page IIS serves to remote clients for a 401, as it ships.
// clang-format off
static const char IIS_UNAUTHORIZED_PAGE[] =
    "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" \"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">\r\n"
    "<html xmlns=\"http://www.w3.org/1999/xhtml\">\r\n"
    "<head>\r\n"
    "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\"/>\r\n"
    "<title>401 - Unauthorized: Access is denied due to invalid credentials.</title>\r\n"
    "<style type=\"text/css\">\r\n"
    "<!--\r\n"
    "body{margin:0;font-size:.7em;font-family:Verdana, Arial, Helvetica, sans-serif;background:#EEEEEE;}\r\n"
    "fieldset{padding:0 15px 10px 15px;} \r\n"
    "h1{font-size:2.4em;margin:0;color:#FFF;}\r\n"
    "h2{font-size:1.7em;margin:0;color:#CC0000;} \r\n"
    "h3{font-size:1.2em;margin:10px 0 0 0;color:#000000;} \r\n"
    "#header{width:96%;margin:0 0 0 0;padding:6px 2% 6px 2%;font-family:\"trebuchet MS\", Verdana, sans-serif;color:#FFF;\r\n"
    "background-color:#555555;}\r\n"
    "#content{margin:0 0 0 2%;position:relative;}\r\n"
    ".content-container{background:#FFF;width:96%;margin-top:8px;padding:10px;position:relative;}\r\n"
    "-->\r\n"
    "</style>\r\n"
    "</head>\r\n"
    "<body>\r\n"
    "<div id=\"header\"><h1>Server Error</h1></div>\r\n"
    "<div id=\"content\">\r\n"
    " <div class=\"content-container\"><fieldset>\r\n"
    "  <h2>401 - Unauthorized: Access is denied due to invalid credentials.</h2>\r\n"
    "  <h3>You do not have permission to view this directory or page using the credentials that you supplied.</h3>\r\n"
    " </fieldset></div>\r\n"
    "</div>\r\n"
    "</body>\r\n"
    "</html>\r\n";
// clang-format on

static int isBlank(char c)
{
    return c == ' ' || c == '\t';
}

static int lowerCase(unsigned char c)
{
    return c >= 'A' && c <= 'Z' ? c + 32 : c;
}

// The characters a method may have (a token), and nothing else.
static int isTokenChar(unsigned char c)
{
    if (c <= ' ' || c >= 0x7F)
        return 0;
    return strchr("()<>@,;:\\\"/[]?={}", c) == NULL;
}

int headerField(const char *line, int length, const char *name, const char **value,
                int *valueLength)
{
    int nameLength = (int)strlen(name);
    if (length <= nameLength || line[nameLength] != ':')
        return 0;
    for (int i = 0; i < nameLength; i++)
        if (lowerCase((unsigned char)line[i]) != lowerCase((unsigned char)name[i]))
            return 0;
    int start = nameLength + 1;
    int end = length;
    while (start < end && isBlank(line[start]))
        start++;
    while (end > start && isBlank(line[end - 1]))
        end--;
    *value = line + start;
    *valueLength = end - start;
    return 1;
}

int readBasicCredentials(const char *value, BasicCredentials *credentials)
{
    static const char SCHEME[] = "basic";
    for (int i = 0; i < 5; i++)
        if (lowerCase((unsigned char)value[i]) != SCHEME[i])
            return 0;
    if (!isBlank(value[5]))
        return 0;
    // Room for whole groups past the limit, the cut made after decoding.
    int length = decodeBase64Bytes(value + 5, credentials->decoded, HTTP_CREDENTIALS_LIMIT + 2);
    if (length > HTTP_CREDENTIALS_LIMIT)
        length = HTTP_CREDENTIALS_LIMIT;
    credentials->decoded[length] = 0;
    char *colon = (char *)memchr(credentials->decoded, ':', (size_t)length);
    credentials->user = credentials->decoded;
    credentials->userLength = colon ? (int)(colon - credentials->decoded) : length;
    if (colon) {
        *colon = 0;
        credentials->password = colon + 1;
        credentials->passwordLength = length - credentials->userLength - 1;
    }
    if (length == 0) {
        credentials->user = NULL_TEXT;
        credentials->userLength = (int)sizeof NULL_TEXT - 1;
    }
    if (length == 0 || !colon) {
        credentials->password = NULL_TEXT;
        credentials->passwordLength = (int)sizeof NULL_TEXT - 1;
    }
    return 1;
}

int isRequestLine(const char *line)
{
    const unsigned char *p = (const unsigned char *)line;
    const unsigned char *start = p;
    while (isTokenChar(*p))
        p++;
    if (p == start || *p++ != ' ')
        return 0;
    start = p;
    while (*p > ' ' && *p != 0x7F)
        p++;
    if (p == start || *p++ != ' ')
        return 0;
    return strncmp((const char *)p, "HTTP/", 5) == 0 && p[5] >= '0' && p[5] <= '9' && p[6] == '.' &&
           p[7] >= '0' && p[7] <= '9' && p[8] == 0;
}

void formatHttpDate(int weekday, int day, int month, int year, int hour, int minute, int second,
                    char out[HTTP_DATE_SIZE])
{
    static const char *const DAYS[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char *const MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    snprintf(out, HTTP_DATE_SIZE, "%s, %02d %s %04d %02d:%02d:%02d GMT", DAYS[weekday % 7],
             day % 100, MONTHS[(month + 11) % 12], year % 10000, hour % 100, minute % 100,
             second % 100);
}

void iisUnauthorized(const char *realm, const char *date, int withBody, std::string *out)
{
    char head[512];
    snprintf(head, sizeof head,
             "HTTP/1.1 401 Unauthorized\r\n"
             "Content-Type: text/html\r\n"
             "Server: %s\r\n"
             "WWW-Authenticate: Negotiate\r\n"
             "WWW-Authenticate: NTLM\r\n"
             "WWW-Authenticate: Basic realm=\"%s\"\r\n"
             "X-Powered-By: ASP.NET\r\n"
             "Date: %s\r\n"
             "Connection: close\r\n"
             "Content-Length: %d\r\n\r\n",
             HOST_PROFILE.iisServer, realm, date, (int)sizeof IIS_UNAUTHORIZED_PAGE - 1);
    out->assign(head);
    if (withBody)
        out->append(IIS_UNAUTHORIZED_PAGE, sizeof IIS_UNAUTHORIZED_PAGE - 1);
}

int readNtlmAuthorization(const char *value, std::string *token, int *negotiate)
{
    static const char *const SCHEMES[] = {"ntlm", "negotiate"};
    for (int which = 0; which < 2; which++) {
        const char *scheme = SCHEMES[which];
        size_t n = strlen(scheme), i = 0;
        while (i < n && lowerCase((unsigned char)value[i]) == (unsigned char)scheme[i])
            i++;
        if (i < n || !isBlank(value[n]))
            continue;
        // Room for whole groups past the limit; more is no message of ours.
        std::string decoded(NTLM_MESSAGE_LIMIT + 4, '\0');
        int length = decodeBase64Bytes(value + n, &decoded[0], NTLM_MESSAGE_LIMIT + 3);
        if (length <= 0 || length > NTLM_MESSAGE_LIMIT)
            return 0;
        token->assign(decoded, 0, (size_t)length);
        *negotiate = which == 1;
        return 1;
    }
    return 0;
}

void iisNtlmChallenge(int negotiate, const std::string &challenge, const char *date,
                      int withBody, std::string *out)
{
    *out = "HTTP/1.1 401 Unauthorized\r\n"
           "Content-Type: text/html\r\n"
           "Server: ";
    *out += HOST_PROFILE.iisServer;
    *out += "\r\nWWW-Authenticate: ";
    *out += negotiate ? "Negotiate " : "NTLM ";
    *out += encodeBase64(challenge);
    char tail[160];
    snprintf(tail, sizeof tail,
             "\r\n"
             "X-Powered-By: ASP.NET\r\n"
             "Date: %s\r\n"
             "Content-Length: %d\r\n\r\n",
             date, (int)sizeof IIS_UNAUTHORIZED_PAGE - 1);
    *out += tail;
    if (withBody)
        out->append(IIS_UNAUTHORIZED_PAGE, sizeof IIS_UNAUTHORIZED_PAGE - 1);
}

// Status line, title, heading and text of each refusal of the listener.
static const struct {
    const char *status, *title, *heading, *text;
} HTTPSYS_ERRORS[] = {
    {"400 Bad Request", "Bad Request", "Bad Request",
     "HTTP Error 400. The request is badly formed."},
    {"414 Request-URI Too Long", "Request URL Too Long", "Request URL Too Long",
     "HTTP Error 414. The request URL is too long."},
    {"400 Bad Request", "Bad Request", "Bad Request - Header Field Too Long",
     "HTTP Error 400. A request header field is too long."},
    {"400 Bad Request", "Bad Request", "Bad Request - Request Too Long",
     "HTTP Error 400. The size of the request headers is too long."},
};

void httpSysError(int which, const char *date, std::string *out)
{
    if (which < 0 || which > HTTPSYS_REQUEST_TOO_LONG)
        which = HTTPSYS_BAD_REQUEST;
    char body[640];
    int bodyLength = snprintf(body, sizeof body,
                              "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\"\"http://"
                              "www.w3.org/TR/html4/strict.dtd\">\r\n"
                              "<HTML><HEAD><TITLE>%s</TITLE>\r\n"
                              "<META HTTP-EQUIV=\"Content-Type\" Content=\"text/html; "
                              "charset=us-ascii\"></HEAD>\r\n"
                              "<BODY><h2>%s</h2>\r\n"
                              "<hr><p>%s</p>\r\n"
                              "</BODY></HTML>\r\n",
                              HTTPSYS_ERRORS[which].title, HTTPSYS_ERRORS[which].heading,
                              HTTPSYS_ERRORS[which].text);
    char head[256];
    snprintf(head, sizeof head,
             "HTTP/1.1 %s\r\n"
             "Content-Type: text/html; charset=us-ascii\r\n"
             "Server: Microsoft-HTTPAPI/2.0\r\n"
             "Date: %s\r\n"
             "Connection: close\r\n"
             "Content-Length: %d\r\n\r\n",
             HTTPSYS_ERRORS[which].status, date, bodyLength);
    out->assign(head);
    out->append(body, (size_t)bodyLength);
}
