// Cuts lines out of a connection's received bytes.

#include "protocols/linescan.h"

#include <limits.h>

void initLineBuffer(LineBuffer *buffer)
{
    buffer->start = buffer->end = 0;
    buffer->returnEnds = 0;
    buffer->afterReturn = 0;
    buffer->keepReturns = 0;
    buffer->heldReturn = 0;
}

void lineBufferReceived(LineBuffer *buffer, int got)
{
    buffer->start = 0;
    buffer->end = got;
}

// Whether the byte just taken ends the line (a NUL only with nulEnds).
// *follower: it is the line feed or NUL after a return that already ended
// one, and belongs to no line.
static int endsLine(LineBuffer *buffer, char byte, int nulEnds, int *follower)
{
    *follower = buffer->afterReturn && (byte == '\n' || byte == 0);
    buffer->afterReturn = 0;
    if (*follower)
        return 0;
    if (byte == '\r' && buffer->returnEnds) {
        buffer->afterReturn = 1;
        return 1;
    }
    return byte == '\n' || (byte == 0 && nulEnds);
}

// A carriage return held back by a buffer that keeps them, now that the
// next byte is there: SCAN_ENDED when it was the start of a CR LF line end
// (both taken), else SCAN_FULL and the return is a character after all
// (the next byte stays buffered).
static LineScanStep releaseReturn(LineBuffer *buffer)
{
    buffer->heldReturn = 0;
    if (buffer->data[buffer->start] != '\n')
        return SCAN_FULL;
    buffer->start++;
    return SCAN_ENDED;
}

LineScanStep scanLine(LineBuffer *buffer, char *line, int size, int *stored, int nulEnds)
{
    while (*stored < size - 1) {
        if (buffer->start == buffer->end)
            return SCAN_RECEIVE;
        if (buffer->heldReturn) {
            if (releaseReturn(buffer) == SCAN_ENDED)
                return SCAN_ENDED;
            line[(*stored)++] = '\r';
            continue;
        }
        char byte = buffer->data[buffer->start++];
        int follower;
        if (endsLine(buffer, byte, nulEnds, &follower))
            return SCAN_ENDED;
        if (byte == '\r' && buffer->keepReturns)
            buffer->heldReturn = 1;
        else if (byte != '\r' && !follower)
            line[(*stored)++] = byte;
    }
    return SCAN_FULL;
}

LineScanStep scanDrain(LineBuffer *buffer, int *count, int reportAbove, int nulEnds)
{
    while (buffer->start < buffer->end) {
        if (buffer->heldReturn) {
            if (releaseReturn(buffer) == SCAN_ENDED)
                return SCAN_ENDED;
            if (*count < INT_MAX)
                ++*count;
            continue;
        }
        char byte = buffer->data[buffer->start++];
        int follower;
        if (endsLine(buffer, byte, nulEnds, &follower))
            return SCAN_ENDED;
        if (byte == '\r' && buffer->keepReturns)
            buffer->heldReturn = 1;
        else if (byte != '\r' && !follower && *count < INT_MAX)
            ++*count;
    }
    // Everything that has arrived is counted and the line goes on.
    return *count > reportAbove ? SCAN_FULL : SCAN_RECEIVE;
}
