// The Telnet decoy's connection: option negotiation, the login and password
// prompts of the persona in force, and the record of every attempt.

#include "decoys/telnet.h"
#include "base/events.h"
#include "base/listener.h"
#include "protocols/peertext.h"
#include "base/settings.h"
#include "decoys/ntlmauth.h"
#include "decoys/readline.h"
#include "protocols/telnetcmd.h"

#include <limits.h>
#include <string.h>

const char TELNET_LOGIN_PROMPT[10] = "\r\nlogin: ";
const char TELNET_PASSWORD_PROMPT[13] = "\r\nPassword: ";
const char TELNET_REJECTION[22] = "\r\nLogin incorrect\r\n\r\n";

#define FIELD_SIZE 32     // a login name or password as the list shows it, and a NUL
#define OVERLONG_INPUT 64 // more counted characters than this is an overflow attempt
// The event's fields keep what the peer typed up to the overflow threshold.
#define KEPT_SIZE (OVERLONG_INPUT + 1)

// How long the peer may be silent: during the opening negotiation (whose end
// is this silence), and at a prompt.
#define NEGOTIATION_WAIT 2000
#define FIELD_WAIT 60000
#define DRAIN_WAIT 10000 // for the rest of a login name or password that fills FIELD_SIZE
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
    LogTimestamp stamp;
    const PeerInfo *peer;
    int localPort;
    DWORD deadline; // the end of the dialogue, a GetTickCount value
    LineReader reader;
};

// The line of a peer that went silent at a prompt.
static void logTimeout(const TelnetSession *session)
{
    EventInfo info;
    peerEventInfo(&info, EVENT_TIMEOUT, session->service, session->peer, session->localPort);
    logEventInfo(&info, "%s    %s login timeout from %s", session->stamp.text, session->service,
                 session->peer->text);
}

// atLeast: the input goes on, count is what has come so far.
static void logOverflow(const TelnetSession *session, int count, int atLeast, const char *where)
{
    EventInfo info;
    peerEventInfo(&info, EVENT_OVERFLOW, session->service, session->peer, session->localPort);
    logEventInfo(&info, "%s    possible overflow attempt via %s from %s (recvd %s%d bytes %s)",
                 session->stamp.text, session->service, session->peer->text,
                 atLeast ? "at least " : "", count, where);
}

// Negotiation bytes carry no line end, so this phase normally ends after two
// seconds of silence; with stopAtLine a line end (or a NUL) ends it too.
// Returns 0 when the connection is to be closed.
static int swallowNegotiation(TelnetSession *session, int stopAtLine, int allowance)
{
    char scratch[64];
    int count = 0;
    for (;;) {
        int length = sizeof scratch;
        StepResult result =
            readLineBefore(&session->reader, scratch, &length, NEGOTIATION_WAIT, session->deadline);
        if (result == STEP_FULL)
            count = count > INT_MAX - 63 ? INT_MAX : count + 63;
        else if (result == STEP_DONE && !stopAtLine)
            count = count > INT_MAX - 64 ? INT_MAX : count + length + 1;
        else
            break;
    }
    if (count > allowance) {
        logOverflow(session, count, 0, "of negotiation");
        return 0;
    }
    return 1;
}

// Reads a login name or password into field (KEPT_SIZE bytes). One that
// fills FIELD_SIZE is measured to its end, and kept up to OVERLONG_INPUT
// characters (the list shows it shortened, see shownField); one beyond
// OVERLONG_INPUT is logged as an overflow attempt where
// (as soon as it is past the bound while the peer goes on sending, else
// once it has ended). *count then holds its length, else 0; with
// finalOverflow the dialogue is to end at such a field, so it is not
// drained past its report. Returns the result of the read, STEP_FULL never:
// a drained field counts as STEP_DONE.
static StepResult readField(TelnetSession *session, char *field, int *count, const char *where,
                            int finalOverflow)
{
    int length = FIELD_SIZE;
    *count = 0;
    StepResult result =
        readLineBefore(&session->reader, field, &length, FIELD_WAIT, session->deadline);
    if (result != STEP_FULL)
        return result;
    int more = KEPT_SIZE - length;
    result = readLineBefore(&session->reader, field + length, &more, DRAIN_WAIT, session->deadline);
    *count = length + more;
    int reported = 0;
    if (result == STEP_FULL) {
        result = drainLine(&session->reader, count, session->deadline, OVERLONG_INPUT);
        reported = result == STEP_FULL;
    }
    if (reported) {
        logOverflow(session, *count, 1, where);
        result = finalOverflow ? STEP_DONE
                               : drainLine(&session->reader, count, session->deadline, INT_MAX);
    }
    if (result != STEP_DONE)
        return result;
    if (*count > OVERLONG_INPUT && !reported)
        logOverflow(session, *count, 0, where);
    return STEP_DONE;
}

// The field as the list shows it: one that filled FIELD_SIZE (count is
// nonzero) as its first 28 characters and "...".
static const char *shownField(const char *field, int count, char shown[FIELD_SIZE])
{
    if (count == 0)
        return field;
    memcpy(shown, field, 28);
    memcpy(shown + 28, "...", 4);
    return shown;
}

// The Windows Telnet service: it offers its options first (authentication,
// echo, no go-ahead, environment, window size, binary), welcomes, echoes
// each character of the login name as it comes since it offered to echo,
// and hangs up after three failed logins.
static const char WINDOWS_OFFER[] = "\xff\xfd\x25\xff\xfb\x01\xff\xfb\x03\xff\xfd\x27\xff\xfd\x1f"
                                    "\xff\xfd\x00\xff\xfb\x00";
static const char WINDOWS_WELCOME[] = "Welcome to Microsoft Telnet Service \r\n\r\nlogin: ";
static const char WINDOWS_LOGIN_PROMPT[] = "\r\nlogin: ";
static const char WINDOWS_PASSWORD_PROMPT[] = "\r\npassword: ";
static const char WINDOWS_FAILURE[] = "\r\nThe handle is invalid.\r\n\r\nLogin Failed\r\n\r\n";
static const char WINDOWS_FAILURE_AND_PROMPT[] =
    "\r\nThe handle is invalid.\r\n\r\nLogin Failed\r\n\r\nlogin: ";
#define WINDOWS_ATTEMPTS 3
// Our offer draws a reply to each option, a window size among them.
#define WINDOWS_NEGOTIATION_ALLOWANCE 512

// What a persona sends at each step of the dialogue; sizes are bytes on the
// wire (the classic texts go with their NUL).
struct TelnetTexts {
    const char *offer; // before the client's negotiation; null for none
    int offerSize;
    const char *firstPrompt;
    int firstPromptSize;
    const char *loginPrompt; // again after an empty login name
    int loginPromptSize;
    const char *passwordPrompt;
    int passwordPromptSize;
    const char *rejectionAndPrompt;
    int rejectionAndPromptSize;
    const char *lastRejection; // after the last attempt allowed
    int lastRejectionSize;
    int attempts;    // 0: as many as the peer likes
    int echoLogin;   // the login name's characters are echoed as they come
    int endAtReturn; // a carriage return ends a login name or password
    int stopAtLine;  // a line end ends the negotiation
    // Negotiation bytes beyond this are an overflow attempt; with an offer,
    // the client's command bytes over the whole connection.
    int allowance;
};

#define WIRE_TEXT(t) t, (int)sizeof t - 1

static const TelnetTexts WINDOWS_TEXTS = {
    WIRE_TEXT(WINDOWS_OFFER),
    WIRE_TEXT(WINDOWS_WELCOME),
    WIRE_TEXT(WINDOWS_LOGIN_PROMPT),
    WIRE_TEXT(WINDOWS_PASSWORD_PROMPT),
    WIRE_TEXT(WINDOWS_FAILURE_AND_PROMPT),
    WIRE_TEXT(WINDOWS_FAILURE),
    WINDOWS_ATTEMPTS,
    1,
    1,
    0,
    WINDOWS_NEGOTIATION_ALLOWANCE,
};

// The rejection and the next prompt, each with its NUL, leave together: sent
// one after the other, the prompt would wait for the peer to acknowledge the
// rejection, which most clients delay.
static const char CLASSIC_REJECTION_AND_PROMPT[] = "\r\nLogin incorrect\r\n\r\n\0\r\nlogin: ";
static_assert(sizeof CLASSIC_REJECTION_AND_PROMPT ==
                  sizeof TELNET_REJECTION + sizeof TELNET_LOGIN_PROMPT,
              "the rejection and the prompt, each with its NUL");

#define WIRE_TEXT_WITH_NUL(t) t, (int)sizeof t

static const TelnetTexts CLASSIC_TEXTS = {
    NULL,
    0,
    WIRE_TEXT_WITH_NUL(TELNET_LOGIN_PROMPT),
    WIRE_TEXT_WITH_NUL(TELNET_LOGIN_PROMPT),
    WIRE_TEXT_WITH_NUL(TELNET_PASSWORD_PROMPT),
    WIRE_TEXT_WITH_NUL(CLASSIC_REJECTION_AND_PROMPT),
    NULL,
    0,
    0,
    0,
    0,
    1,
    OVERLONG_INPUT,
};

// One more receive while options are negotiated, within the negotiation's
// wait: STEP_DONE when bytes came, STEP_TIMED_OUT when the client was
// silent, STEP_FAILED when the connection ended.
static StepResult negotiationReceive(TelnetSession *session)
{
    return receiveMore(&session->reader, NEGOTIATION_WAIT, session->deadline);
}

// After an offer, the greeting waits only for the client's answers: it
// comes once every option has been answered, as soon as the client sends
// something that is no command (one that does not negotiate; a line end or
// NUL it begins with is taken, anything else is the start of the login
// name), or after two seconds of silence. The answers are taken out of
// what the client types by the reader's filter, now and later. Returns 0
// when the connection is to be closed.
static int awaitOfferAnswers(TelnetSession *session)
{
    LineReader *reader = &session->reader;
    for (;;) {
        if (reader->start < reader->end) {
            char first = reader->data[reader->start];
            if (first == '\n' || first == 0) {
                reader->start++;
            } else if (first == '\r') {
                reader->start++;
                reader->afterReturn = 1; // its line feed or NUL goes with it
            }
            return 1;
        }
        // A client may begin its authentication without answering the rest.
        if (telnetOfferAnswered(reader->telnet) || reader->telnet->authReady)
            return 1;
        StepResult got = negotiationReceive(session);
        if (got != STEP_DONE)
            return got == STEP_TIMED_OUT; // silence ends the negotiation, a closed connection all
    }
}

// A client that will authenticate is offered NTLM, as the Windows Telnet
// service offers it: its NEGOTIATE is answered with the CHALLENGE and its
// AUTHENTICATE recorded and rejected, and the login prompt follows as for a
// client without it. Returns 0 when the connection is to be closed.
static int telnetNtlm(TelnetSession *session, SOCKET sock, TelnetFilter *filter)
{
    LineReader *reader = &session->reader;
    // A client that has begun already needs no SEND.
    if (!filter->authReady &&
        sendBounded(sock, TELNET_AUTH_SEND_NTLM, TELNET_AUTH_SEND_NTLM_SIZE) != STEP_DONE)
        return 0;
    NtlmServer ntlm;
    startNtlmServer(&ntlm);
    for (;;) {
        // Only the client's subnegotiation is awaited: what it types stays
        // in the reader for the login.
        while (!filter->authReady) {
            if (reader->start < reader->end)
                return 1;
            StepResult got = negotiationReceive(session);
            if (got != STEP_DONE)
                return got == STEP_TIMED_OUT;
        }
        int command;
        std::string token, message, reply;
        if (!takeTelnetAuth(filter, &command, &token))
            return 1; // no NTLM of ours: the client logs in by name
        int step = ntlmServerStep(&ntlm, session->service, session->peer,
                                  (const unsigned char *)token.data(), token.size(), &message);
        int challenge = step == NTLM_STEP_CHALLENGE && command == TNAP_NEGOTIATE;
        buildTelnetAuthReply(&reply, challenge ? TNAP_CHALLENGE : TNAP_REJECT,
                             challenge ? message : std::string());
        if (sendBounded(sock, reply.data(), (int)reply.size()) != STEP_DONE)
            return 0;
        if (!challenge)
            return 1;
    }
}

// Ends the dialogue: a flood of the client's commands is reported first,
// and a peer that stopped taking what we send (reset) is treated as gone.
static void endTelnet(TelnetSession *session, SOCKET sock, const TelnetTexts *texts,
                      const TelnetFilter *filter, int reset)
{
    if (texts->offer && telnetFlooded(filter))
        logOverflow(session, (int)filter->commandBytes, 1, "of negotiation");
    if (reset)
        closeWithReset(sock);
    else
        closeConnection(sock);
}

// What comes before the first prompt: the persona's offer, the client's
// negotiation and, for a client that will authenticate, NTLM. Returns 0
// when it has ended the dialogue.
static int telnetOpening(TelnetSession *session, SOCKET sock, const TelnetTexts *texts,
                         TelnetFilter *filter)
{
    StepResult sent = STEP_DONE;
    if (texts->offer && (!limitSends(sock, SEND_LIMIT) ||
                         (sent = sendBounded(sock, texts->offer, texts->offerSize)) != STEP_DONE)) {
        endTelnet(session, sock, texts, filter, sent == STEP_TIMED_OUT);
        return 0;
    }
    // A peer that stops reading must not hold the service with a send that
    // never ends: a socket whose sends cannot be bounded is given up at once.
    int negotiated = texts->offer
                         ? awaitOfferAnswers(session)
                         : swallowNegotiation(session, texts->stopAtLine, texts->allowance);
    if (negotiated && texts->offer && (filter->authWill || filter->authReady))
        negotiated = limitSends(sock, SEND_LIMIT) && telnetNtlm(session, sock, filter);
    if (!negotiated || !limitSends(sock, SEND_LIMIT)) {
        endTelnet(session, sock, texts, filter, 0);
        return 0;
    }
    return 1;
}

// The record of one login attempt; a field that filled FIELD_SIZE (its
// count nonzero) shows shortened in the list, whole in the event's fields.
static void logLoginAttempt(TelnetSession *session, const char *user, int userCount,
                            const char *password, int count)
{
    char userShown[FIELD_SIZE], passwordShown[FIELD_SIZE];
    char userText[PEER_TEXT_SIZE(FIELD_SIZE)];
    char passwordText[PEER_TEXT_SIZE(FIELD_SIZE)];
    takeLogTimestamp(&session->stamp);
    EventInfo info;
    peerEventInfo(&info, EVENT_LOGIN_ATTEMPT, session->service, session->peer, session->localPort);
    info.user = user;
    info.userLength = -1;
    info.password = password;
    info.passwordLength = -1;
    logEventInfo(
        &info, "%s    %s login attempted from %s: user: %s, password: %s", session->stamp.text,
        session->service, session->peer->text,
        peerText(shownField(user, userCount, userShown), userText, sizeof userText),
        peerText(shownField(password, count, passwordShown), passwordText, sizeof passwordText));
}

// The session of a new connection, its reader cutting lines as the
// persona's texts say and, after an offer, taking the client's commands out
// through filter.
static void startTelnetSession(TelnetSession *session, Connection *conn, const TelnetTexts *texts,
                               TelnetFilter *filter)
{
    session->service = conn->row->name;
    session->deadline = GetTickCount() + DIALOGUE_LIMIT;
    session->peer = &conn->peer;
    session->localPort = conn->localPort;
    initLineReader(&session->reader, conn->sock);
    takeLogTimestamp(&session->stamp);
    session->reader.returnEnds = texts->endAtReturn;
    if (texts->offer) {
        initTelnetFilter(filter, texts->offer, texts->offerSize, texts->allowance);
        session->reader.telnet = filter;
    }
}

int telnetLoginEmulator(Connection *conn)
{
    const char *serviceName = conn->row->name;
    SOCKET sock = conn->sock;
    const PeerInfo *peer = &conn->peer;
    const TelnetTexts *texts = conn->persona == PERSONA_WINDOWS ? &WINDOWS_TEXTS : &CLASSIC_TEXTS;
    TelnetSession session;
    TelnetFilter filter;
    startTelnetSession(&session, conn, texts, &filter);
    EventInfo info;
    peerEventInfo(&info, EVENT_CONNECTION, serviceName, peer, session.localPort);
    logEventInfo(&info, "%s    %s connection from %s", session.stamp.text, serviceName, peer->text);
    if (conn->quiet != 0) {
        closeConnection(sock);
        return 0;
    }
    if (!telnetOpening(&session, sock, texts, &filter))
        return 0;
    StepResult sent;
    const char *prompt = texts->firstPrompt;
    int promptSize = texts->firstPromptSize;
    int attempts = 0;
    for (;;) {
        sent = sendBounded(sock, prompt, promptSize);
        if (sent != STEP_DONE || (texts->attempts && attempts >= texts->attempts))
            break;
        prompt = texts->loginPrompt;
        promptSize = texts->loginPromptSize;
        char user[KEPT_SIZE] = "";
        char password[KEPT_SIZE] = "";
        int count, userCount;
        if (texts->echoLogin)
            session.reader.echo = sock;
        StepResult result = readField(&session, user, &userCount, "at Login: ", 0);
        session.reader.echo = INVALID_SOCKET;
        if (session.reader.echoFailed == STEP_TIMED_OUT) {
            sent = STEP_TIMED_OUT;
            break;
        }
        if (result == STEP_DONE && user[0] == 0)
            continue; // the peer just pressed Enter
        if (result == STEP_TIMED_OUT)
            logTimeout(&session);
        if (result != STEP_DONE)
            break;
        // A prompt that fails to go out is no matter: the read after it
        // finds the connection gone. One the peer does not take ends it.
        sent = sendBounded(sock, texts->passwordPrompt, texts->passwordPromptSize);
        if (sent == STEP_TIMED_OUT)
            break;
        result = readField(&session, password, &count, "at Password: ", 1);
        if (result == STEP_TIMED_OUT)
            logTimeout(&session);
        if (result != STEP_DONE)
            break;
        if (count > OVERLONG_INPUT)
            break;
        logLoginAttempt(&session, user, userCount, password, count);
        attempts++;
        if (texts->attempts && attempts >= texts->attempts) {
            prompt = texts->lastRejection;
            promptSize = texts->lastRejectionSize;
        } else {
            prompt = texts->rejectionAndPrompt;
            promptSize = texts->rejectionAndPromptSize;
        }
    }
    endTelnet(&session, sock, texts, &filter, sent == STEP_TIMED_OUT);
    return 0;
}
