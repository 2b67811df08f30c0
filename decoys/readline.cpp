// Reads lines and sends replies on a decoy's connection, each wait and send
// within its bound, and closes the connection without losing the last reply.

#include "decoys/readline.h"
#include "base/events.h"
#include "base/listener.h"

// The silence allowed while an over-long line is drained.
#define DRAIN_WAIT 10000

// The longest single wait, so that a dialogue whose listener was stopped
// notices within it.
#define STOP_CHECK_INTERVAL 500

int waitReadable(SOCKET sock, int waitMs)
{
    if (Connection *c = connectionOf(sock)) {
        // A peek of one byte waits for the first to come, and leaves it.
        int got = engineReceive(c, &c->peeked, 1, MSG_PEEK, waitMs);
        if (got == RECEIVE_TIMED_OUT)
            return 0;
        return got == SOCKET_ERROR ? SOCKET_ERROR : 1;
    }
    DWORD start = GetTickCount();
    for (;;) {
        int slice = STOP_CHECK_INTERVAL;
        if (waitMs >= 0) {
            int left = waitMs - (int)(GetTickCount() - start);
            if (left < 0)
                left = 0;
            if (left < slice)
                slice = left;
        }
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(sock, &readable);
        struct timeval limit;
        limit.tv_sec = slice / 1000;
        limit.tv_usec = (slice % 1000) * 1000;
        int ready = select(0, &readable, NULL, NULL, &limit);
        if (ready == SOCKET_ERROR)
            return SOCKET_ERROR;
        if (ready != 0)
            return 1;
        if (dialogueStopped())
            return SOCKET_ERROR;
        if (waitMs >= 0 && (int)(GetTickCount() - start) >= waitMs)
            return 0;
    }
}

int receiveWithin(SOCKET sock, char *buffer, int size, int waitMs)
{
    if (Connection *c = connectionOf(sock))
        return engineReceive(c, buffer, size, 0, waitMs);
    int ready = waitReadable(sock, waitMs);
    if (ready == SOCKET_ERROR)
        return SOCKET_ERROR;
    if (ready == 0)
        return RECEIVE_TIMED_OUT;
    return receiveFromPeer(sock, buffer, size, 0);
}

void initLineReader(LineReader *reader, SOCKET sock)
{
    initLineBuffer(reader);
    reader->sock = sock;
    reader->telnet = NULL;
    reader->echo = INVALID_SOCKET;
    reader->echoFailed = STEP_DONE;
}

// Waits (within the time-out, cut short by the deadline) for what the peer
// sends next and takes all of it that fits into the empty reader.
static StepResult refill(LineReader *reader, int timeout, int hasDeadline, DWORD deadline)
{
    int waitMs = timeout;
    if (hasDeadline) {
        int left = (int)(deadline - GetTickCount());
        if (left <= 0)
            return STEP_TIMED_OUT;
        if (waitMs < 0 || waitMs > left)
            waitMs = left;
    }
    int got = receiveWithin(reader->sock, reader->data, LINE_READER_SIZE, waitMs);
    if (got == RECEIVE_TIMED_OUT)
        return STEP_TIMED_OUT;
    if (got == SOCKET_ERROR || got == 0)
        return STEP_FAILED;
    if (reader->telnet) {
        got = filterTelnet(reader->telnet, reader->data, got);
        if (telnetFlooded(reader->telnet))
            return STEP_FAILED;
    }
    reader->start = reader->end = 0;
    if (got > 0)
        lineBufferReceived(reader, got);
    return STEP_DONE;
}

StepResult receiveMore(LineReader *reader, int timeout, DWORD deadline)
{
    return refill(reader, timeout, 1, deadline);
}

// Sends the characters a read has just stored back to the peer, when the
// reader echoes.
static void echoStored(LineReader *reader, const char *text, int length)
{
    if (reader->echo == INVALID_SOCKET || length <= 0)
        return;
    StepResult sent = sendBounded(reader->echo, text, length);
    if (sent != STEP_DONE) {
        reader->echoFailed = sent;
        reader->echo = INVALID_SOCKET;
    }
}

// deadline is used only when hasDeadline is set; without nulEnds a NUL is
// a character of the line like any other.
static StepResult readLineWithin(LineReader *reader, char *buffer, int *length, int timeout,
                                 int hasDeadline, DWORD deadline, int nulEnds)
{
    int n = *length;
    *length = 0;
    if (n < 1)
        return STEP_FULL; // no room even for the terminating NUL
    int stored = 0;
    StepResult result;
    for (;;) {
        int before = stored;
        LineScanStep step = scanLine(reader, buffer, n, &stored, nulEnds);
        echoStored(reader, buffer + before, stored - before);
        if (step != SCAN_RECEIVE) {
            result = step == SCAN_ENDED ? STEP_DONE : STEP_FULL;
            break;
        }
        // Each wait gets the whole time-out afresh, cut short by the deadline.
        result = refill(reader, timeout, hasDeadline, deadline);
        if (result != STEP_DONE)
            break;
    }
    buffer[stored] = 0;
    *length = stored;
    return result;
}

StepResult readLine(LineReader *reader, char *buffer, int *length, int timeout)
{
    return readLineWithin(reader, buffer, length, timeout, 0, 0, 1);
}

StepResult readLineBefore(LineReader *reader, char *buffer, int *length, int timeout,
                          DWORD deadline)
{
    return readLineWithin(reader, buffer, length, timeout, 1, deadline, 1);
}

StepResult readDataLineBefore(LineReader *reader, char *buffer, int *length, int timeout,
                              DWORD deadline)
{
    return readLineWithin(reader, buffer, length, timeout, 1, deadline, 0);
}

// drainLine and drainDataLine: reads and counts the rest of an over-long
// line, ending it at a line feed (and at a NUL where nulEnds).
static StepResult drainWithin(LineReader *reader, int *count, DWORD deadline, int reportAbove,
                              int nulEnds)
{
    for (;;) {
        LineScanStep step = scanDrain(reader, count, reportAbove, nulEnds);
        if (step != SCAN_RECEIVE)
            return step == SCAN_ENDED ? STEP_DONE : STEP_FULL;
        StepResult result = refill(reader, DRAIN_WAIT, 1, deadline);
        if (result != STEP_DONE)
            return result;
    }
}

StepResult drainLine(LineReader *reader, int *count, DWORD deadline, int reportAbove)
{
    return drainWithin(reader, count, deadline, reportAbove, 1);
}

StepResult drainDataLine(LineReader *reader, int *count, DWORD deadline, int reportAbove)
{
    return drainWithin(reader, count, deadline, reportAbove, 0);
}

int limitSends(SOCKET sock, int limitMs)
{
    if (Connection *c = connectionOf(sock)) {
        c->sendLimitMs = limitMs;
        return 1;
    }
    DWORD limit = (DWORD)limitMs;
    return setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, (const char *)&limit, sizeof limit) == 0;
}

StepResult sendBounded(SOCKET sock, const char *data, int size)
{
    if (Connection *c = connectionOf(sock))
        return engineSend(c, data, size);
    int sent = 0;
    while (sent < size) {
        int n = send(sock, data + sent, size - sent, 0);
        if (n == SOCKET_ERROR)
            return WSAGetLastError() == WSAETIMEDOUT ? STEP_TIMED_OUT : STEP_FAILED;
        sent += n;
    }
    return STEP_DONE;
}

void closeAfterReply(SOCKET sock, int waitMs)
{
    shutdown(sock, SD_SEND);
    char scratch[4096];
    DWORD start = GetTickCount();
    for (;;) {
        int left = waitMs - (int)(GetTickCount() - start);
        if (left <= 0)
            break;
        int got = receiveWithin(sock, scratch, sizeof scratch, left);
        if (got <= 0)
            break;
    }
    closeConnection(sock);
}

void logConnection(const char *service, const PeerInfo *peer)
{
    LogTimestamp stamp;
    takeLogTimestamp(&stamp);
    EventInfo info;
    peerEventInfo(&info, EVENT_CONNECTION, service, peer, currentLocalPort());
    logEventInfo(&info, "%s    %s connection from %s", stamp.text, service, peer->text);
}
