// Runs the Windows Server persona's FTP and mail dialogues on a connection,
// line by line within their bounds, or the 503 banner for the classic one.

#include "decoys/windecoy.h"
#include "base/events.h"
#include "base/listener.h"
#include "protocols/peertext.h"
#include "base/settings.h"
#include "decoys/banner.h"
#include "decoys/hostnames.h"
#include "decoys/ntlmauth.h"
#include "protocols/dialogue.h"
#include "decoys/readline.h"

#include <limits.h>
#include <stdio.h>
#include <string.h>

// How long a peer may be silent before each command (Exchange ends a
// connection that has not logged on after a minute of silence).
#define COMMAND_WAIT 60000
// The longest a whole dialogue may last, however busy the peer keeps it.
#define DIALOGUE_LIMIT (10 * 60 * 1000)
// The longest a peer may leave one of our replies untaken.
#define SEND_LIMIT 10000
// How long a peer we hang up on is read from after our last reply.
#define CLOSE_LINGER 2000
// An over-long line longer than this is reported before it has ended.
#define OVERLONG_REPORT (64 * 1024)
// Room for the escaped form of a peer's text in a line, which holds no more.
#define LINE_TEXT_SIZE LOG_LINE_SIZE

// What every line of one connection shares.
struct DecoySession {
    const char *service;
    const PeerInfo *peer;
    int localPort;
};

// The event fields of the session's peer.
static void sessionEventInfo(const DecoySession *session, EventInfo *info, int kind)
{
    peerEventInfo(info, kind, session->service, session->peer, session->localPort);
}


// Now, in local time with its distance from UTC.
static void smtpDateNow(char out[SMTP_DATE_SIZE])
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    TIME_ZONE_INFORMATION zone;
    DWORD which = GetTimeZoneInformation(&zone);
    long bias = zone.Bias;
    if (which == TIME_ZONE_ID_DAYLIGHT)
        bias += zone.DaylightBias;
    else if (which == TIME_ZONE_ID_STANDARD)
        bias += zone.StandardBias;
    formatSmtpDate(now.wDayOfWeek, now.wDay, now.wMonth, now.wYear, now.wHour, now.wMinute,
                   now.wSecond, (int)-bias, out);
}

// The line of an over-long command line.
static void logOverflow(const DecoySession *session, int count, int atLeast)
{
    LogTimestamp stamp;
    takeLogTimestamp(&stamp);
    EventInfo info;
    sessionEventInfo(session, &info, EVENT_OVERFLOW);
    logEventInfo(&info,
                 "%s    possible overflow attempt via %s from %s (recvd %s%d bytes in one command "
                 "line)",
                 stamp.text, session->service, session->peer->text, atLeast ? "at least " : "",
                 count);
}

// The line and record of what a step of the dialogue tried (a login, a
// relay); NTLM steps are recorded by the NTLM code.
static void recordStep(const DecoySession *session, const DialogueStep *step)
{
    if (step->record == RECORD_NONE || step->record == RECORD_NTLM) // NTLM: ntlmauth.cpp records it
        return;
    LogTimestamp stamp;
    takeLogTimestamp(&stamp);
    EventInfo info;
    char first[LINE_TEXT_SIZE];
    char second[LINE_TEXT_SIZE];
    if (step->record == RECORD_RELAY) {
        sessionEventInfo(session, &info, EVENT_RELAY_ATTEMPT);
        info.request = step->request.data();
        info.requestLength = (int)step->request.size();
        logEventInfo(&info,
                     step->overLimit ? "%s    %s relay attempt from %s refused as too many "
                                       "recipients: %s"
                                     : "%s    %s relay attempt from %s: %s",
                     stamp.text, session->service, session->peer->text,
                     peerTextN(step->request.data(), step->request.size(), first, sizeof first));
        return;
    }
    sessionEventInfo(session, &info, EVENT_LOGIN_ATTEMPT);
    info.user = step->user.data();
    info.userLength = (int)step->user.size();
    peerTextN(step->user.data(), step->user.size(), first, sizeof first);
    peerTextN(step->password.data(), step->password.size(), second, sizeof second);
    if (step->record == RECORD_APOP) {
        info.request = step->password.data();
        info.requestLength = (int)step->password.size();
        logEventInfo(&info, "%s    %s login attempted from %s: user: %s, APOP digest: %s",
                     stamp.text, session->service, session->peer->text, first, second);
        return;
    }
    info.password = step->password.data();
    info.passwordLength = (int)step->password.size();
    logEventInfo(&info, "%s    %s login attempted from %s: user: %s, password: %s", stamp.text,
                 session->service, session->peer->text, first, second);
}

// A dialogue of protocol with peer at its start, and its greeting in
// step's reply. Only SMTP names the computer (Exchange gives its full DNS
// name) and the date.
static void startWindowsDialogue(int protocol, const PeerInfo *peer, Dialogue *dialogue,
                                 DialogueStep *step)
{
    HostNames names;
    personaHostNames(&names);
    char date[SMTP_DATE_SIZE] = "";
    if (protocol == DIALOGUE_SMTP)
        smtpDateNow(date);
    startDialogue(dialogue, protocol, protocol == DIALOGUE_SMTP ? names.dnsComputer : "",
                  peer->text);
    dialogueGreeting(dialogue, date, &step->reply);
}

// Reads the peer's next command and answers it into step: STEP_DONE with
// the answer there, else what ended the read (a peer gone silent is
// logged). An over-long command is answered as one once it has ended.
static StepResult answerNextCommand(const DecoySession *session, LineReader *reader, DWORD deadline,
                                    Dialogue *dialogue, DialogueStep *step)
{
    // These protocols end a line at its line feed alone: a NUL in a
    // command is part of what the peer tried, and is kept.
    char line[DIALOGUE_LINE_SIZE];
    int length = sizeof line;
    StepResult result = readDataLineBefore(reader, line, &length, COMMAND_WAIT, deadline);
    if (result == STEP_FULL) {
        // A very long line is reported while the peer is still sending
        // it, with what has come so far; a shorter one once it has ended.
        int count = length;
        result = drainDataLine(reader, &count, deadline, OVERLONG_REPORT);
        int reported = result == STEP_FULL;
        if (reported) {
            logOverflow(session, count, 1);
            result = drainDataLine(reader, &count, deadline, INT_MAX);
        }
        if (result == STEP_DONE) {
            if (!reported)
                logOverflow(session, count, 0);
            answerOverlongLine(dialogue, step);
        }
    } else if (result == STEP_DONE) {
        answerLine(dialogue, line, length, step);
    }
    if (result == STEP_TIMED_OUT) {
        LogTimestamp stamp;
        takeLogTimestamp(&stamp);
        EventInfo info;
        sessionEventInfo(session, &info, EVENT_TIMEOUT);
        logEventInfo(&info, "%s    %s session timeout from %s", stamp.text, session->service,
                     session->peer->text);
    }
    return result;
}

// An NTLM message is answered here, where the system's randomness and
// cryptography are; its AUTHENTICATE is recorded as it is taken.
static void answerNtlmStep(const DecoySession *session, NtlmServer *ntlm, Dialogue *dialogue,
                           DialogueStep *step)
{
    std::string challenge;
    int taken = ntlmServerStep(ntlm, session->service, session->peer,
                               (const unsigned char *)step->request.data(), step->request.size(),
                               &challenge);
    answerNtlm(dialogue, taken == NTLM_STEP_CHALLENGE ? &challenge : NULL, step);
}

void windowsDialogue(int protocol, Connection *conn)
{
    const char *serviceName = conn->row->name;
    SOCKET sock = conn->sock;
    const PeerInfo *peer = &conn->peer;
    DecoySession session;
    session.service = serviceName;
    session.peer = peer;
    session.localPort = conn->localPort;
    DWORD deadline = GetTickCount() + DIALOGUE_LIMIT;
    logConnection(serviceName, peer);
    // A peer that stops reading must not hold the service with a send that
    // never ends: a socket whose sends cannot be bounded is given up at once.
    if (conn->quiet != 0 || !limitSends(sock, SEND_LIMIT)) {
        closeConnection(sock);
        return;
    }
    Dialogue dialogue;
    DialogueStep step = DialogueStep();
    startWindowsDialogue(protocol, peer, &dialogue, &step);
    StepResult sent = sendBounded(sock, step.reply.data(), (int)step.reply.size());
    NtlmServer ntlm;
    startNtlmServer(&ntlm);
    LineReader reader;
    initLineReader(&reader, sock);
    // A carriage return on its own is a byte of what the peer tried, and is
    // recorded as it came; only that of a CR LF line end is dropped.
    reader.keepReturns = 1;
    while (sent == STEP_DONE) {
        if (answerNextCommand(&session, &reader, deadline, &dialogue, &step) != STEP_DONE)
            break;
        recordStep(&session, &step);
        if (step.record == RECORD_NTLM)
            answerNtlmStep(&session, &ntlm, &dialogue, &step);
        // Fake Replies switched off meanwhile: the dialogue ends unanswered.
        if (quiet != 0)
            break;
        if (!step.reply.empty())
            sent = sendBounded(sock, step.reply.data(), (int)step.reply.size());
        if (step.close)
            break;
    }
    // A peer that stopped taking what we send is treated as gone. One we
    // hang up on may still be sending (commands it did not wait to have
    // answered): what it sends is read and dropped for a moment, so that the
    // close does not reset the connection before it has had our last reply.
    if (sent == STEP_TIMED_OUT)
        closeWithReset(sock);
    else if (sent == STEP_DONE && step.close)
        closeAfterReply(sock, CLOSE_LINGER);
    else
        closeConnection(sock);
}

// The persona decides at the connection's accept.
static int personaDecoy(int protocol, Connection *conn)
{
    if (conn->persona != PERSONA_WINDOWS)
        return unavailableResponder(conn);
    windowsDialogue(protocol, conn);
    return 0;
}

int ftpDecoy(Connection *conn)
{
    return personaDecoy(DIALOGUE_FTP, conn);
}

int smtpDecoy(Connection *conn)
{
    return personaDecoy(DIALOGUE_SMTP, conn);
}

int pop3Decoy(Connection *conn)
{
    return personaDecoy(DIALOGUE_POP3, conn);
}

int imapDecoy(Connection *conn)
{
    return personaDecoy(DIALOGUE_IMAP, conn);
}
