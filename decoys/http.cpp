// The HTTP decoy's connection: reads the request line and headers within
// their time-outs, logs them and answers 401 as the persona in force would.

#include "decoys/http.h"
#include "base/events.h"
#include "base/listener.h"
#include "protocols/peertext.h"
#include "base/settings.h"
#include "protocols/httpline.h"
#include "protocols/iisreply.h"
#include "decoys/hostnames.h"
#include "decoys/ntlmauth.h"
#include "decoys/readline.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <string>

const char HTTP_UNAUTHORIZED_REPLY[91] = "HTTP/1.0 401 Unauthorized\r\n\r\n<BODY><HTML><H1>401 - "
                                         "Authorization Failed</H1></HTML></BODY>";

#define LINE_SIZE 256              // the request line, then each header line
#define OVERLONG_REQUEST_LINE 4096 // more characters than this is an overflow attempt

// How long the peer may be silent before each byte of the request line, and
// of each header line.
#define REQUEST_LINE_WAIT 30000
#define HEADER_WAIT 60000
// The whole request, request line and headers, must have come by then after
// the accept, however busy the peer keeps the connection: the service takes
// one connection at a time. It ends each phase as that phase's silence does.
#define REQUEST_LIMIT 60000
// The longest a peer may leave the reply untaken.
#define SEND_LIMIT 10000

// What every line of one connection shares.
struct HttpSession {
    const char *service;
    LogTimestamp stamp;  // the accept's
    const PeerInfo *peer;
    int localPort;
    DWORD deadline; // the whole request's, a GetTickCount value
    LineReader reader;
};

// The line of a peer that sent no whole request in time.
static void logTimeout(const HttpSession *session)
{
    EventInfo info;
    peerEventInfo(&info, EVENT_TIMEOUT, session->service, session->peer, session->localPort);
    logEventInfo(&info, "%s    %s request timeout from %s", session->stamp.text, session->service,
                 session->peer->text);
}

// The line of a peer that closed before sending a request line.
static void logEmptyRequest(const HttpSession *session)
{
    EventInfo info;
    peerEventInfo(&info, EVENT_BAD_REQUEST, session->service, session->peer, session->localPort);
    logEventInfo(&info, "%s    %s empty request from %s", session->stamp.text, session->service,
                 session->peer->text);
}

// atLeast: the line goes on, count is what has come of it so far.
static void logOverlongLine(const HttpSession *session, const char *what, int count, int atLeast)
{
    EventInfo info;
    peerEventInfo(&info, EVENT_OVERFLOW, session->service, session->peer, session->localPort);
    logEventInfo(&info, "%s    possible overflow attempt via %s from %s (%s is %s%d bytes long)",
                 session->stamp.text, session->service, session->peer->text, what,
                 atLeast ? "at least " : "", count);
}

// A request line of length characters (NULs among them) of an accepted
// method as a request, cut after its URL; any other as a bogus request,
// whole.
static void logRequestLine(const HttpSession *session, char *line, int length)
{
    int accepted = isAcceptedMethod(line);
    EventInfo info;
    peerEventInfo(&info, accepted ? EVENT_REQUEST : EVENT_BAD_REQUEST, session->service,
                  session->peer, session->localPort);
    if (accepted)
        length = cutAfterUrl(line, length);
    info.request = line;
    info.requestLength = length;
    // A line holds no more than this of the escaped text, and a cut never
    // splits an escape, so a cut text still fills the line.
    char text[LOG_LINE_SIZE];
    logEventInfo(&info,
                 accepted ? "%s    %s request from %s: %s" : "%s    %s bogus request from %s: %s",
                 session->stamp.text, session->service, session->peer->text,
                 peerTextN(line, (size_t)length, text, sizeof text));
}

// The authorization attempt's line and record, with the decoded user and
// password.
static void logCredentials(const HttpSession *session, const char *user, int userLength,
                           const char *password, int passwordLength)
{
    LogTimestamp stamp;
    takeLogTimestamp(&stamp);
    char userText[LOG_LINE_SIZE]; // as for a request line
    char passwordText[LOG_LINE_SIZE];
    EventInfo info;
    peerEventInfo(&info, EVENT_AUTH_ATTEMPT, session->service, session->peer, session->localPort);
    info.user = user;
    info.userLength = userLength;
    info.password = password;
    info.passwordLength = passwordLength;
    logEventInfo(&info, "%s    %s authorization attempt from %s: user: %s, password: %s",
                 stamp.text, session->service, session->peer->text,
                 peerTextN(user, (size_t)userLength, userText, sizeof userText),
                 peerTextN(password, (size_t)passwordLength, passwordText, sizeof passwordText));
}

// Sends the reply, if there is one and Fake Replies are on, and closes. A
// reply that fails is no matter; one the peer does not take ends the
// connection as if it had left, and so does a socket whose sends cannot be
// bounded.
static void replyAndClose(SOCKET sock, const char *reply, int size, int lingerMs = 0)
{
    if (reply && quiet == 0 &&
        (!limitSends(sock, SEND_LIMIT) || sendBounded(sock, reply, size) == STEP_TIMED_OUT)) {
        closeWithReset(sock);
        return;
    }
    if (lingerMs > 0 && reply && quiet == 0)
        closeAfterReply(sock, lingerMs);
    else
        closeConnection(sock);
}

// How long a refused peer's further bytes are read and dropped.
#define REFUSAL_LINGER 2000

// Now, as an HTTP Date header gives it.
static void httpNow(char date[HTTP_DATE_SIZE])
{
    SYSTEMTIME now;
    GetSystemTime(&now);
    formatHttpDate(now.wDayOfWeek, now.wDay, now.wMonth, now.wYear, now.wHour, now.wMinute,
                   now.wSecond, date);
}

// Sends the kernel HTTP listener's refusal of that kind and closes after it.
static void refuseAndClose(SOCKET sock, int which)
{
    char date[HTTP_DATE_SIZE];
    httpNow(date);
    std::string reply;
    httpSysError(which, date, &reply);
    // The listener refuses before it has read the whole request, so the
    // peer may still be sending it.
    replyAndClose(sock, reply.data(), (int)reply.size(), REFUSAL_LINGER);
}

// Reads a request line into line (size bytes). One that begins with a
// capital letter, as every method does, ends at its line feed alone: a NUL
// in it is part of what the peer tried and is kept (*textual is then set).
// In any other a NUL ends it, so that a binary probe such as a TLS
// handshake, which has one within its first bytes, is logged at once.
static StepResult readRequestLine(HttpSession *session, char *line, int size, int *length,
                                  int *textual)
{
    *length = 2;
    *textual = 0;
    StepResult result =
        readLineBefore(&session->reader, line, length, REQUEST_LINE_WAIT, session->deadline);
    if (result != STEP_FULL)
        return result;
    *textual = line[0] >= 'A' && line[0] <= 'Z';
    int rest = size - 1;
    result = *textual ? readDataLineBefore(&session->reader, line + 1, &rest, REQUEST_LINE_WAIT,
                                           session->deadline)
                      : readLineBefore(&session->reader, line + 1, &rest, REQUEST_LINE_WAIT,
                                       session->deadline);
    *length = 1 + rest;
    return result;
}

// The rest of an over-long request line, as the line was read.
static StepResult drainRequestLine(HttpSession *session, int textual, int *count, int reportAbove)
{
    return textual ? drainDataLine(&session->reader, count, session->deadline, reportAbove)
                   : drainLine(&session->reader, count, session->deadline, reportAbove);
}

// Reads a request line (request set) or a header line of the Windows
// persona into line (HTTP_FIELD_LINE_LIMIT characters and a NUL). A longer
// one is read to its end and *count then holds its length, else 0;
// STEP_FULL is never the result.
static StepResult readField(HttpSession *session, char *line, int *length, int request, int *count)
{
    *count = 0;
    int textual = 0;
    StepResult result;
    if (request) {
        result = readRequestLine(session, line, HTTP_FIELD_LINE_LIMIT + 1, length, &textual);
    } else {
        *length = HTTP_FIELD_LINE_LIMIT + 1;
        result = readLineBefore(&session->reader, line, length, HEADER_WAIT, session->deadline);
    }
    if (result != STEP_FULL)
        return result;
    int total = *length;
    result = drainRequestLine(session, textual, &total, INT_MAX);
    if (total > HTTP_FIELD_LINE_LIMIT)
        *count = total;
    return result;
}

// Requests one connection may make while an NTLM exchange is under way:
// the NEGOTIATE, the AUTHENTICATE and one more.
#define NTLM_REQUESTS 3

// A reply on a connection that stays open: 1 when it left. A socket whose
// sends cannot be bounded is given up as one whose peer stopped reading.
static int replyKeepOpen(SOCKET sock, const std::string &reply, int *timedOut)
{
    *timedOut = 0;
    if (quiet != 0)
        return 0;
    StepResult sent = limitSends(sock, SEND_LIMIT)
                          ? sendBounded(sock, reply.data(), (int)reply.size())
                          : STEP_TIMED_OUT;
    *timedOut = sent == STEP_TIMED_OUT;
    return sent == STEP_DONE;
}

// The request line of one request of the Windows Server persona, read
// into line and recorded (*head: a HEAD request). 1 when its headers
// follow; otherwise the connection has been answered or closed. later: a
// request after the first on the connection, which may just end instead.
static int iisRequestLine(HttpSession *session, SOCKET sock, char *line, int later, int *head)
{
    int length, count;
    StepResult result = readField(session, line, &length, 1, &count);
    // A connection kept open for the next request may just end.
    int gone = later && length == 0 && result == STEP_FAILED;
    if (result == STEP_TIMED_OUT)
        logTimeout(session);
    else if ((result == STEP_FAILED || length == 0) && !gone)
        logEmptyRequest(session);
    if (result != STEP_DONE || length == 0) {
        closeConnection(sock);
        return 0;
    }
    int refusal = -1;
    if (count) {
        logOverlongLine(session, "request line", count, 0);
        memcpy(line + HTTP_FIELD_LINE_LIMIT - 3, "...", 3);
        refusal = HTTPSYS_URL_TOO_LONG;
    } else if (!isRequestLine(line) || memchr(line, 0, (size_t)length)) {
        refusal = HTTPSYS_BAD_REQUEST; // the listener takes no NUL in a request line
    }
    *head = strncmp(line, "HEAD ", 5) == 0;
    logRequestLine(session, line, length);
    if (refusal >= 0) {
        refuseAndClose(sock, refusal);
        return 0;
    }
    return 1;
}

// The headers of a request of the Windows Server persona, read into line
// up to the empty line that ends them: the Basic credentials among them
// recorded, an NTLM token kept (*haveToken, in *token). 1 when the request
// came whole; otherwise the connection has been answered or closed.
static int iisHeaders(HttpSession *session, SOCKET sock, char *line, BasicCredentials *slots,
                      std::string *token, int *haveToken, int *negotiate)
{
    // The last credentials header counts, as with the classic replies; two
    // slots, so that a later header that is not Basic keeps the earlier one.
    const BasicCredentials *credentials = NULL;
    int next = 0;
    long block = 0;
    int complete = 0;
    int refusal = -1;
    int length, count;
    StepResult result;
    for (;;) {
        result = readField(session, line, &length, 0, &count);
        if (result != STEP_DONE)
            break;
        if (count) {
            logOverlongLine(session, "header line", count, 0);
            refusal = HTTPSYS_FIELD_TOO_LONG;
            break;
        }
        if (length == 0) {
            complete = 1;
            break;
        }
        block += length + 2;
        if (block > HTTP_HEADER_BLOCK_LIMIT) {
            logOverlongLine(session, "header block", (int)block, 0);
            refusal = HTTPSYS_REQUEST_TOO_LONG;
            break;
        }
        const char *value;
        int valueLength;
        if (!headerField(line, length, "Authorization", &value, &valueLength))
            continue;
        if (readBasicCredentials(value, &slots[next])) {
            credentials = &slots[next];
            next ^= 1;
            *haveToken = 0;
        } else if (readNtlmAuthorization(value, token, negotiate)) {
            *haveToken = 1; // answered; Basic credentials before it are still recorded
        }
    }
    if (result == STEP_TIMED_OUT)
        logTimeout(session);
    if (credentials)
        logCredentials(session, credentials->user, credentials->userLength, credentials->password,
                       credentials->passwordLength);
    if (refusal >= 0) {
        refuseAndClose(sock, refusal);
        return 0;
    }
    if (!complete) {
        closeConnection(sock); // the listener answers no request it has not had whole
        return 0;
    }
    return 1;
}

// One request of the Windows Server persona: its line and headers read,
// what it carries recorded. 1 when it came whole and is to be answered
// (*head: a HEAD request; *haveToken: with an NTLM token, in *token);
// otherwise the connection has been answered or closed.
static int iisRequest(HttpSession *session, SOCKET sock, char *line, BasicCredentials *slots,
                      int later, int *head, std::string *token, int *haveToken, int *negotiate)
{
    *haveToken = 0;
    return iisRequestLine(session, sock, line, later, head) &&
           iisHeaders(session, sock, line, slots, token, haveToken, negotiate);
}

// The Windows Server persona: IIS behind the kernel's HTTP listener, which
// refuses what is malformed or too long before IIS asks for credentials.
// IIS offers Windows authentication beside Basic: a client's NTLM
// NEGOTIATE is answered with a CHALLENGE on the same connection, and its
// AUTHENTICATE recorded and refused.
static void iisDialogue(HttpSession *session, SOCKET sock)
{
    char *line = (char *)malloc(HTTP_FIELD_LINE_LIMIT + 1);
    BasicCredentials *slots = (BasicCredentials *)malloc(2 * sizeof(BasicCredentials));
    if (!line || !slots) {
        free(line);
        free(slots);
        closeConnection(sock);
        return;
    }
    NtlmServer ntlm;
    startNtlmServer(&ntlm);
    for (int request = 0;; request++) {
        if (request > 0) {
            takeLogTimestamp(&session->stamp);
            session->deadline = GetTickCount() + REQUEST_LIMIT;
        }
        int head, haveToken, negotiate = 0;
        std::string token;
        if (!iisRequest(session, sock, line, slots, request > 0, &head, &token, &haveToken,
                        &negotiate))
            break;
        char date[HTTP_DATE_SIZE];
        httpNow(date);
        std::string reply;
        if (haveToken && quiet == 0 &&
            ntlmServerStep(&ntlm, session->service, session->peer,
                           (const unsigned char *)token.data(), token.size(),
                           &reply) == NTLM_STEP_CHALLENGE &&
            request + 1 < NTLM_REQUESTS) {
            std::string challenge = reply;
            iisNtlmChallenge(negotiate, challenge, date, !head, &reply);
            int timedOut;
            if (replyKeepOpen(sock, reply, &timedOut))
                continue;
            if (timedOut)
                closeWithReset(sock);
            else
                closeConnection(sock);
            break;
        }
        // IIS names the realm after the computer when none is set.
        HostNames names;
        personaHostNames(&names);
        iisUnauthorized(names.hostLabel, date, !head, &reply);
        replyAndClose(sock, reply.data(), (int)reply.size());
        break;
    }
    free(line);
    free(slots);
}

// The classic persona's request line into line (LINE_SIZE bytes), its
// length in *length. An over-long one is logged and, unless the peer went
// silent in it, taken cut short.
static StepResult readClassicRequestLine(HttpSession *session, char *line, int *length)
{
    int textual;
    StepResult result = readRequestLine(session, line, LINE_SIZE, length, &textual);
    if (result == STEP_FULL) {
        int count = *length;
        // A line still going on past the bound is reported at once, with
        // what has come of it so far; one that has ended, with its length.
        result = drainRequestLine(session, textual, &count, OVERLONG_REQUEST_LINE);
        int reported = result == STEP_FULL;
        if (reported || (result == STEP_DONE && count > OVERLONG_REQUEST_LINE))
            logOverlongLine(session, "request line", count, reported);
        if (reported)
            result = drainRequestLine(session, textual, &count, INT_MAX);
        // A peer that closes instead of ending the line has still sent it:
        // it is logged cut short like any long line, and answered.
        if (result != STEP_TIMED_OUT) {
            memcpy(line + 252, "...", 3);
            *length = LINE_SIZE - 1;
            result = STEP_DONE;
        }
    }
    return result;
}

// The classic persona's headers, read into line (LINE_SIZE bytes): the
// last credentials header counts and is logged. The header phase ends at
// an empty line, at silence, at a closed connection or at a line too long
// to take.
static void takeClassicHeaders(HttpSession *session, char *line)
{
    char decoded[CREDENTIALS_SIZE];
    Credentials credentials;
    int haveCredentials = 0;
    for (;;) {
        int length = LINE_SIZE;
        if (readLineBefore(&session->reader, line, &length, HEADER_WAIT, session->deadline) !=
                STEP_DONE ||
            length == 0)
            break;
        haveCredentials |= readCredentials(line, decoded, &credentials);
    }
    if (haveCredentials)
        logCredentials(session, credentials.user, credentials.userLength, credentials.password,
                       credentials.passwordLength);
}

int httpAuthEmulator(Connection *conn)
{
    const char *serviceName = conn->row->name;
    SOCKET sock = conn->sock;
    const PeerInfo *peer = &conn->peer;
    HttpSession session;
    session.service = serviceName;
    takeLogTimestamp(&session.stamp);
    session.peer = peer;
    session.localPort = conn->localPort;
    session.deadline = GetTickCount() + REQUEST_LIMIT;
    initLineReader(&session.reader, sock);
    if (conn->persona == PERSONA_WINDOWS) {
        iisDialogue(&session, sock);
        return 0;
    }

    char line[LINE_SIZE];
    int length;
    StepResult result = readClassicRequestLine(&session, line, &length);
    if (result == STEP_TIMED_OUT) {
        logTimeout(&session);
        closeConnection(sock);
        return 0;
    }
    if (result == STEP_FAILED || length == 0) {
        logEmptyRequest(&session);
        closeConnection(sock);
        return 0;
    }
    int accepted = isAcceptedMethod(line);
    logRequestLine(&session, line, length);
    if (!accepted) {
        closeConnection(sock);
        return 0;
    }

    takeClassicHeaders(&session, line);
    replyAndClose(sock, HTTP_UNAUTHORIZED_REPLY, sizeof HTTP_UNAUTHORIZED_REPLY);
    return 0;
}
