#include "emulators/readline.h"

#include <limits.h>

// The most bytes looked at in one go; the line is then taken with one receive.
#define PEEK_SIZE 4096

// The longest piece of an over-long line drained with one read.
#define DRAIN_PIECE 4096

// The longest single wait, so that a dialogue whose listener was stopped
// notices within it.
#define STOP_CHECK_INTERVAL 500

// Waits up to waitMs (negative: without limit) until sock can be read:
// 1 when it can, 0 on time-out, SOCKET_ERROR when the wait failed or the
// dialogue's listener has been stopped.
static int waitReadable(SOCKET sock, int waitMs)
{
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

// deadline is used only when hasDeadline is set.
static ReadLineResult readLineWithin(SOCKET sock, char *buffer, int *length, int timeout,
                                     int hasDeadline, DWORD deadline)
{
    int n = *length;
    *length = 0;
    if (n < 1)
        return LINE_FULL; // no room even for the terminating NUL
    buffer[0] = 0;
    char chunk[PEEK_SIZE];
    int stored = 0;
    ReadLineResult result = LINE_FULL;
    while (stored < n - 1) {
        // Each wait gets the whole time-out afresh, cut short by the deadline.
        int waitMs = timeout;
        if (hasDeadline) {
            int left = (int)(deadline - GetTickCount());
            if (left <= 0) {
                result = LINE_TIMEOUT;
                break;
            }
            if (waitMs < 0 || waitMs > left)
                waitMs = left;
        }
        int ready = waitReadable(sock, waitMs);
        if (ready == SOCKET_ERROR) {
            result = LINE_ERROR;
            break;
        }
        if (ready == 0) {
            result = LINE_TIMEOUT;
            break;
        }
        // Look at what has arrived without taking it, find where this call's
        // part of it ends (the line end, or the last character that fits),
        // and take exactly that much.
        int room = n - 1 - stored;
        int peeked = recv(sock, chunk, room < PEEK_SIZE ? room : PEEK_SIZE, MSG_PEEK);
        if (peeked == SOCKET_ERROR || peeked == 0) {
            result = LINE_ERROR;
            break;
        }
        int take = 0;
        for (int fits = stored; take < peeked && fits < n - 1;) {
            char byte = chunk[take++];
            if (byte == '\n' || byte == 0)
                break;
            if (byte != '\r')
                fits++;
        }
        int got = recv(sock, chunk, take, 0);
        if (got == SOCKET_ERROR || got == 0) {
            result = LINE_ERROR;
            break;
        }
        // The bytes taken are the ones looked at; should fewer come, the
        // rest is looked at again on the next round.
        int ended = 0;
        for (int i = 0; i < got && !ended; i++) {
            char byte = chunk[i];
            if (byte == '\n' || byte == 0)
                ended = 1;
            else if (byte != '\r')
                buffer[stored++] = byte;
        }
        if (ended) {
            result = LINE_DONE;
            break;
        }
    }
    buffer[stored] = 0;
    *length = stored;
    return result;
}

ReadLineResult readLine(SOCKET sock, char *buffer, int *length, int timeout)
{
    return readLineWithin(sock, buffer, length, timeout, 0, 0);
}

ReadLineResult readLineBefore(SOCKET sock, char *buffer, int *length, int timeout, DWORD deadline)
{
    return readLineWithin(sock, buffer, length, timeout, 1, deadline);
}

ReadLineResult drainLine(SOCKET sock, int *count, DWORD deadline)
{
    // Only the count matters, so the pieces are as large as one look takes.
    char scratch[DRAIN_PIECE + 1];
    for (;;) {
        int length = sizeof scratch;
        ReadLineResult result = readLineBefore(sock, scratch, &length, 10000, deadline);
        if (result != LINE_FULL && result != LINE_DONE)
            return result;
        *count = *count > INT_MAX - length ? INT_MAX : *count + length;
        if (result == LINE_DONE)
            return LINE_DONE;
    }
}

int limitSends(SOCKET sock, int limitMs)
{
    DWORD limit = (DWORD)limitMs;
    return setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, (const char *)&limit, sizeof limit) == 0;
}

int sendBounded(SOCKET sock, const char *data, int size)
{
    int sent = 0;
    while (sent < size) {
        int n = send(sock, data + sent, size - sent, 0);
        if (n == SOCKET_ERROR)
            return WSAGetLastError() == WSAETIMEDOUT ? SEND_TIMED_OUT : SEND_FAILED;
        sent += n;
    }
    return SEND_DONE;
}
