#include "emulators/readline.h"

#include <limits.h>

ReadLineResult readLine(SOCKET sock, char *buffer, int *length, int timeout)
{
    int n = *length;
    *length = 0;
    if (n < 1)
        return LINE_FULL; // no room even for the terminating NUL
    buffer[0] = 0;
    struct timeval limit;
    limit.tv_sec = timeout >= 0 ? timeout / 1000 : 0;
    limit.tv_usec = timeout >= 0 ? (timeout % 1000) * 1000 : 0;
    int stored = 0;
    ReadLineResult result = LINE_FULL;
    while (stored < n - 1) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(sock, &readable);
        // select may change the time it is given, so each byte gets a fresh copy.
        struct timeval wait = limit;
        int ready = select(0, &readable, NULL, NULL, timeout >= 0 ? &wait : NULL);
        if (ready == SOCKET_ERROR) {
            result = LINE_ERROR;
            break;
        }
        if (ready == 0) {
            result = LINE_TIMEOUT;
            break;
        }
        char byte;
        if (recv(sock, &byte, 1, 0) != 1) {
            result = LINE_ERROR;
            break;
        }
        if (byte == '\n' || byte == 0) {
            result = LINE_DONE;
            break;
        }
        if (byte == '\r')
            continue;
        buffer[stored++] = byte;
    }
    buffer[stored] = 0;
    *length = stored;
    return result;
}

ReadLineResult drainLine(SOCKET sock, int *count)
{
    char scratch[64];
    for (;;) {
        int length = sizeof scratch;
        ReadLineResult result = readLine(sock, scratch, &length, 10000);
        if (result != LINE_FULL && result != LINE_DONE)
            return result;
        *count = *count > INT_MAX - length ? INT_MAX : *count + length;
        if (result == LINE_DONE)
            return LINE_DONE;
    }
}
