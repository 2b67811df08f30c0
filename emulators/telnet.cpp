#include "emulators/telnet.h"
#include "base/events.h"
#include "base/listener.h"
#include "base/peertext.h"
#include "base/settings.h"
#include "emulators/readline.h"

#include <limits.h>
#include <string.h>

const char TELNET_LOGIN_PROMPT[10] = "\r\nlogin: ";
const char TELNET_PASSWORD_PROMPT[13] = "\r\nPassword: ";
const char TELNET_REJECTION[22] = "\r\nLogin incorrect\r\n\r\n";

#define FIELD_SIZE 32     // a login name or password: 31 characters and a NUL
#define OVERLONG_INPUT 64 // more counted characters than this is an overflow attempt

// How long the peer may be silent: during the opening negotiation (whose end
// is this silence), and at a prompt.
#define NEGOTIATION_WAIT 2000
#define FIELD_WAIT 60000
// The longest a whole dialogue may last, however busy the peer keeps it: the
// service takes one connection at a time.
#define DIALOGUE_LIMIT (10 * 60 * 1000)
// The longest a peer may leave one of our texts untaken.
#define SEND_LIMIT 10000

// What every line of one connection shares. The stamp is this connection's
// own and is renewed for each attempt, so later lines carry the time of the
// latest attempt.
struct TelnetSession {
    const char *service;
    const char *peer; // the peer's address as lines show it
    LogTimestamp stamp;
    const PeerInfo *peerAddress;
    int localPort;
    DWORD deadline; // the end of the dialogue, a GetTickCount value
};

static void logTimeout(const TelnetSession *session)
{
    EventInfo info;
    peerEventInfo(&info, EVENT_TIMEOUT, session->service, session->peerAddress, session->localPort);
    logEventInfo(&info, "%s    %s login timeout from %s", session->stamp.text, session->service,
                 session->peer);
}

static void logOverflow(const TelnetSession *session, int count, const char *where)
{
    EventInfo info;
    peerEventInfo(&info, EVENT_OVERFLOW, session->service, session->peerAddress,
                  session->localPort);
    logEventInfo(&info, "%s    possible overflow attempt via %s from %s (recvd %d bytes %s)",
                 session->stamp.text, session->service, session->peer, count, where);
}

// Negotiation bytes carry no line end, so this phase normally ends after two
// seconds of silence. Returns 0 when the connection is to be closed.
static int swallowNegotiation(SOCKET sock, const TelnetSession *session)
{
    char scratch[64];
    int count = 0;
    for (;;) {
        int length = sizeof scratch;
        if (readLineBefore(sock, scratch, &length, NEGOTIATION_WAIT, session->deadline) !=
            LINE_FULL)
            break;
        count = count > INT_MAX - 63 ? INT_MAX : count + 63;
    }
    if (count > OVERLONG_INPUT) {
        logOverflow(session, count, "of negotiation");
        return 0;
    }
    return 1;
}

// Reads a login name or password into field (FIELD_SIZE bytes). An
// over-long one is measured to its end and shortened to 28 characters and
// "..."; *count then holds its length, else 0. Returns the result of the
// read, LINE_FULL never: a drained field counts as LINE_DONE.
static ReadLineResult readField(SOCKET sock, const TelnetSession *session, char *field, int *count)
{
    int length = FIELD_SIZE;
    *count = 0;
    ReadLineResult result = readLineBefore(sock, field, &length, FIELD_WAIT, session->deadline);
    if (result != LINE_FULL)
        return result;
    *count = length;
    result = drainLine(sock, count, session->deadline);
    if (result != LINE_DONE)
        return result;
    memcpy(field + 28, "...", 3);
    return LINE_DONE;
}

int telnetLoginEmulator(const char *serviceName, SOCKET sock, const PeerInfo *peer, int handlerArg)
{
    (void)handlerArg;
    TelnetSession session;
    session.service = serviceName;
    session.deadline = GetTickCount() + DIALOGUE_LIMIT;
    session.peer = peer->text;
    session.peerAddress = peer;
    session.localPort = servicePort(serviceName);
    takeLogTimestamp(&session.stamp);
    EventInfo info;
    peerEventInfo(&info, EVENT_CONNECTION, serviceName, peer, session.localPort);
    logEventInfo(&info, "%s    %s connection from %s", session.stamp.text, serviceName,
                 session.peer);
    // A peer that stops reading must not hold the service with a send that
    // never ends: a socket whose sends cannot be bounded is given up at once.
    if (quiet != 0 || !swallowNegotiation(sock, &session) || !limitSends(sock, SEND_LIMIT)) {
        closesocket(sock);
        return 0;
    }
    // The rejection and the next prompt leave together: sent one after the
    // other, the prompt would wait for the peer to acknowledge the rejection,
    // which most clients delay.
    char rejectionAndPrompt[sizeof TELNET_REJECTION + sizeof TELNET_LOGIN_PROMPT];
    memcpy(rejectionAndPrompt, TELNET_REJECTION, sizeof TELNET_REJECTION);
    memcpy(rejectionAndPrompt + sizeof TELNET_REJECTION, TELNET_LOGIN_PROMPT,
           sizeof TELNET_LOGIN_PROMPT);
    const char *prompt = TELNET_LOGIN_PROMPT;
    int promptSize = sizeof TELNET_LOGIN_PROMPT;
    int sent;
    for (;;) {
        sent = sendBounded(sock, prompt, promptSize);
        if (sent != SEND_DONE)
            break;
        prompt = TELNET_LOGIN_PROMPT;
        promptSize = sizeof TELNET_LOGIN_PROMPT;
        char user[FIELD_SIZE] = "";
        char password[FIELD_SIZE] = "";
        int count;
        ReadLineResult result = readField(sock, &session, user, &count);
        if (result == LINE_DONE && user[0] == 0)
            continue; // the peer just pressed Enter
        if (result == LINE_TIMEOUT)
            logTimeout(&session);
        if (result != LINE_DONE)
            break;
        if (count > OVERLONG_INPUT)
            logOverflow(&session, count, "at Login: ");
        // A prompt that fails to go out is no matter: the read after it
        // finds the connection gone. One the peer does not take ends it.
        sent = sendBounded(sock, TELNET_PASSWORD_PROMPT, sizeof TELNET_PASSWORD_PROMPT);
        if (sent == SEND_TIMED_OUT)
            break;
        result = readField(sock, &session, password, &count);
        if (result == LINE_TIMEOUT)
            logTimeout(&session);
        if (result != LINE_DONE)
            break;
        if (count > OVERLONG_INPUT) {
            logOverflow(&session, count, "at Password: ");
            break;
        }
        char userText[PEER_TEXT_SIZE(FIELD_SIZE)];
        char passwordText[PEER_TEXT_SIZE(FIELD_SIZE)];
        takeLogTimestamp(&session.stamp);
        peerEventInfo(&info, EVENT_LOGIN_ATTEMPT, serviceName, peer, session.localPort);
        info.user = user;
        info.userLength = -1;
        info.password = password;
        info.passwordLength = -1;
        logEventInfo(&info, "%s    %s login attempted from %s: user: %s, password: %s",
                     session.stamp.text, serviceName, session.peer,
                     peerText(user, userText, sizeof userText),
                     peerText(password, passwordText, sizeof passwordText));
        prompt = rejectionAndPrompt;
        promptSize = sizeof rejectionAndPrompt;
    }
    // A peer that stopped taking what we send is treated as gone.
    if (sent == SEND_TIMED_OUT)
        closeWithReset(sock);
    else
        closesocket(sock);
    return 0;
}
