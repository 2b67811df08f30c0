// The Windows persona's HTTP text work: header fields as IIS matches them,
// Basic credentials kept whole, and the exact replies.
#include "protocols/iisreply.h"
#include "tests/unit/base64_encode.h"

#include <gtest/gtest.h>
#include <string.h>
#include <string>

static std::string fieldValue(const std::string &line, const char *name)
{
    const char *value = NULL;
    int length = -1;
    if (!headerField(line.data(), (int)line.size(), name, &value, &length))
        return "<no>";
    return std::string(value, (size_t)length);
}

TEST(IisReply, HeaderFieldNamesInAnyCaseAndBlanksAroundValues)
{
    static const struct {
        const char *line, *value;
    } cases[] = {
        {"Authorization: Basic abc", "Basic abc"},
        {"authorization: Basic abc", "Basic abc"},
        {"AUTHORIZATION:Basic abc", "Basic abc"},
        {"aUtHoRiZaTiOn: \t  Basic  abc \t ", "Basic  abc"},
        {"Authorization:", ""},
        {"Authorization:   ", ""},
        {"Authorization : Basic abc", "<no>"}, // no blank before the colon
        {" Authorization: Basic abc", "<no>"},
        {"Authorizations: Basic abc", "<no>"},
        {"Authorizatio: Basic abc", "<no>"},
        {"Proxy-Authorization: Basic abc", "<no>"},
        {"Authorization", "<no>"},
        {"", "<no>"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.value, fieldValue(c.line, "Authorization")) << c.line;
    // The length counts, not a NUL: a value may hold any byte.
    std::string withNul("Authorization: a\0b ", 19);
    EXPECT_EQ(std::string("a\0b", 3), fieldValue(withNul, "Authorization"));
    EXPECT_EQ("<no>", fieldValue(withNul.substr(0, 10), "Authorization"));
}

struct Decoded {
    int ok;
    std::string user, password;
};

static Decoded basic(const char *value)
{
    BasicCredentials credentials;
    Decoded d;
    d.ok = readBasicCredentials(value, &credentials);
    if (d.ok) {
        d.user.assign(credentials.user, (size_t)credentials.userLength);
        d.password.assign(credentials.password, (size_t)credentials.passwordLength);
    }
    return d;
}

TEST(IisReply, BasicCredentials)
{
    static const struct {
        const char *value;
        int ok;
        const char *user, *password;
    } cases[] = {
        {"Basic YWRtaW46c2VjcmV0", 1, "admin", "secret"},
        {"basic YWRtaW46c2VjcmV0", 1, "admin", "secret"},
        {"BASIC \t YWRtaW46c2VjcmV0  ", 1, "admin", "secret"},
        {"Basic YTpiOmM=", 1, "a", "b:c"},        // the first colon divides
        {"Basic OnB3", 1, "", "pw"},              // no user
        {"Basic YWRtaW46", 1, "admin", ""},       // no password
        {"Basic YWRtaW4=", 1, "admin", "<NULL>"}, // no colon
        {"Basic ", 1, "<NULL>", "<NULL>"},
        {"Basic !!!", 1, "<NULL>", "<NULL>"},
        {"Basic", 0, "", ""},
        {"BasicYWRtaW46c2VjcmV0", 0, "", ""},
        {"Bearer YWRtaW46c2VjcmV0", 0, "", ""},
        {"NTLM TlRMTVNTUAABAAAAB4IIog==", 0, "", ""},
        {"", 0, "", ""},
    };
    for (const auto &c : cases) {
        Decoded d = basic(c.value);
        EXPECT_EQ(c.ok, d.ok) << c.value;
        if (c.ok) {
            EXPECT_EQ(c.user, d.user) << c.value;
            EXPECT_EQ(c.password, d.password) << c.value;
        }
    }
    // NUL bytes inside are kept: "a\0b:c\0d".
    Decoded nul = basic("Basic YQBiOmMAZA==");
    EXPECT_EQ(std::string("a\0b", 3), nul.user);
    EXPECT_EQ(std::string("c\0d", 3), nul.password);
}

TEST(IisReply, CredentialsKeptWholeToOneKibibyte)
{
    for (size_t total : {300u, 1023u, 1024u, 1025u, 1026u, 1027u, 6000u}) {
        SCOPED_TRACE(total);
        std::string password(total - 2, 'p');
        for (size_t i = 0; i < password.size(); i++)
            password[i] = (char)('!' + i % 90);
        std::string value = "Basic " + base64Encode("u:" + password);
        Decoded d = basic(value.c_str());
        ASSERT_EQ(1, d.ok);
        EXPECT_EQ("u", d.user);
        size_t kept = total > HTTP_CREDENTIALS_LIMIT ? HTTP_CREDENTIALS_LIMIT - 2 : total - 2;
        EXPECT_EQ(password.substr(0, kept), d.password);
    }
}

TEST(IisReply, RequestLines)
{
    static const struct {
        const char *line;
        int ok;
    } cases[] = {
        {"GET / HTTP/1.1", 1},
        {"OPTIONS * HTTP/1.0", 1},
        {"PROPFIND /x HTTP/1.1", 1},
        {"GET /a?b=c HTTP/2.0", 1},
        {"GET / HTTP/1.1 ", 0},
        {"GET  / HTTP/1.1", 0},
        {"GET /", 0},
        {"GET / HTTP/1", 0},
        {"GET / HTTP/1.10", 0},
        {"GET / http/1.1", 0},
        {"G(T / HTTP/1.1", 0},
        {"HELLO", 0},
        {"", 0},
        {" GET / HTTP/1.1", 0},
        {"GET /\x7f HTTP/1.1", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.ok, isRequestLine(c.line)) << c.line;
}

TEST(IisReply, HttpDates)
{
    char date[HTTP_DATE_SIZE];
    formatHttpDate(2, 22, 12, 2026, 9, 5, 3, date);
    EXPECT_STREQ("Tue, 22 Dec 2026 09:05:03 GMT", date);
    formatHttpDate(0, 1, 1, 2027, 23, 59, 59, date);
    EXPECT_STREQ("Sun, 01 Jan 2027 23:59:59 GMT", date);
}

TEST(IisReply, UnauthorizedWithAndWithoutTheBody)
{
    std::string reply;
    iisUnauthorized("DESK7", "Tue, 22 Dec 2026 09:05:03 GMT", 1, &reply);
    const std::string head = "HTTP/1.1 401 Unauthorized\r\n"
                             "Content-Type: text/html\r\n"
                             "Server: Microsoft-IIS/8.5\r\n"
                             "WWW-Authenticate: Negotiate\r\n"
                             "WWW-Authenticate: NTLM\r\n"
                             "WWW-Authenticate: Basic realm=\"DESK7\"\r\n"
                             "X-Powered-By: ASP.NET\r\n"
                             "Date: Tue, 22 Dec 2026 09:05:03 GMT\r\n"
                             "Connection: close\r\n"
                             "Content-Length: 1293\r\n\r\n";
    ASSERT_EQ(head, reply.substr(0, head.size()));
    std::string body = reply.substr(head.size());
    EXPECT_EQ(1293u, body.size());
    EXPECT_EQ(0u, body.find("<!DOCTYPE html PUBLIC"));
    EXPECT_NE(std::string::npos,
              body.find("<title>401 - Unauthorized: Access is denied due to invalid "
                        "credentials.</title>\r\n"));
    EXPECT_EQ(body.size() - 9, body.rfind("</html>\r\n"));
    EXPECT_EQ(std::string::npos, body.find("\n\n")); // every line ends CR LF

    iisUnauthorized("DESK7", "Tue, 22 Dec 2026 09:05:03 GMT", 0, &reply);
    EXPECT_EQ(head, reply);
}

TEST(IisReply, NtlmAuthorizationAndChallenge)
{
    const std::string negotiate("NTLMSSP\0\1\0\0\0\x07\x82\x08\xa2", 16);
    const std::string encoded = base64Encode(negotiate);
    struct Case {
        std::string value;
        int ok, isNegotiate;
    } cases[] = {
        {"NTLM " + encoded, 1, 0},
        {"ntlm   " + encoded, 1, 0},
        {"Negotiate " + encoded, 1, 1},
        {"NEGOTIATE " + encoded, 1, 1},
        {"NTLM", 0, 0},                   // the scheme alone
        {"NTLM ", 0, 0},
        {"NTLMX " + encoded, 0, 0},
        {"Basic " + encoded, 0, 0},
        {"NTLM " + std::string(12000, 'A'), 0, 0}, // more than any message
    };
    for (const Case &c : cases) {
        std::string token = "old";
        int isNegotiate = -1;
        EXPECT_EQ(c.ok, readNtlmAuthorization(c.value.c_str(), &token, &isNegotiate))
            << c.value.substr(0, 20);
        if (c.ok) {
            EXPECT_EQ(negotiate, token);
            EXPECT_EQ(c.isNegotiate, isNegotiate);
        }
    }

    std::string reply;
    iisNtlmChallenge(0, std::string("NTLMSSP\0\2", 9), "Tue, 22 Dec 2026 09:05:03 GMT", 0, &reply);
    EXPECT_EQ("HTTP/1.1 401 Unauthorized\r\n"
              "Content-Type: text/html\r\n"
              "Server: Microsoft-IIS/8.5\r\n"
              "WWW-Authenticate: NTLM TlRMTVNTUAAC\r\n"
              "X-Powered-By: ASP.NET\r\n"
              "Date: Tue, 22 Dec 2026 09:05:03 GMT\r\n"
              "Content-Length: 1293\r\n\r\n",
              reply);
    iisNtlmChallenge(1, std::string("NTLMSSP\0\2", 9), "Tue, 22 Dec 2026 09:05:03 GMT", 1, &reply);
    EXPECT_NE(std::string::npos, reply.find("\r\nWWW-Authenticate: Negotiate TlRMTVNTUAAC\r\n"));
    EXPECT_EQ(std::string::npos, reply.find("Connection: close"));
    EXPECT_EQ(1293u, reply.size() - reply.find("\r\n\r\n") - 4);
}

TEST(IisReply, ListenerRefusals)
{
    static const struct {
        int which;
        const char *status, *heading, *text;
    } cases[] = {
        {HTTPSYS_BAD_REQUEST, "400 Bad Request", "Bad Request",
         "HTTP Error 400. The request is badly formed."},
        {HTTPSYS_URL_TOO_LONG, "414 Request-URI Too Long", "Request URL Too Long",
         "HTTP Error 414. The request URL is too long."},
        {HTTPSYS_FIELD_TOO_LONG, "400 Bad Request", "Bad Request - Header Field Too Long",
         "HTTP Error 400. A request header field is too long."},
        {HTTPSYS_REQUEST_TOO_LONG, "400 Bad Request", "Bad Request - Request Too Long",
         "HTTP Error 400. The size of the request headers is too long."},
        {99, "400 Bad Request", "Bad Request", "HTTP Error 400. The request is badly formed."},
    };
    for (const auto &c : cases) {
        std::string reply;
        httpSysError(c.which, "Tue, 22 Dec 2026 09:05:03 GMT", &reply);
        size_t split = reply.find("\r\n\r\n");
        ASSERT_NE(std::string::npos, split);
        std::string body = reply.substr(split + 4);
        EXPECT_EQ(std::string("HTTP/1.1 ") + c.status +
                      "\r\nContent-Type: text/html; charset=us-ascii\r\n"
                      "Server: Microsoft-HTTPAPI/2.0\r\n"
                      "Date: Tue, 22 Dec 2026 09:05:03 GMT\r\n"
                      "Connection: close\r\n"
                      "Content-Length: " +
                      std::to_string(body.size()),
                  reply.substr(0, split));
        EXPECT_NE(std::string::npos, body.find(std::string("<BODY><h2>") + c.heading +
                                               "</h2>\r\n"
                                               "<hr><p>" +
                                               c.text + "</p>\r\n</BODY></HTML>\r\n"));
    }
}
