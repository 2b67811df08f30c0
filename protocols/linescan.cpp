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

// Whether the byte just taken ends the line: a line feed, or lastEnd,
// which is NUL for a scan whose NUL ends lines and a line feed again for
// one whose does not (one compare per byte instead of a test of the flag).
// *follower: it is the line feed or NUL after a return that already ended
// one, and belongs to no line.
static int endsLine(LineBuffer *buffer, char byte, char lastEnd, int *follower)
{
    *follower = buffer->afterReturn && (byte == '\n' || byte == 0);
    buffer->afterReturn = 0;
    if (*follower)
        return 0;
    if (byte == '\r' && buffer->returnEnds) {
        buffer->afterReturn = 1;
        return 1;
    }
    return byte == '\n' || byte == lastEnd;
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

// What the walk below does with each character the line keeps: stores it
// in line, or, for a drain, only counts it (the count stopping at INT_MAX).
static inline void keepCharacter(int store, char *line, int *kept, char byte)
{
    if (store)
        line[(*kept)++] = byte;
    else if (*kept < INT_MAX)
        ++*kept;
}

// The one walk over a line's buffered bytes that both scans make: takes
// bytes up to the line's end (SCAN_ENDED) or until the buffer runs empty
// (SCAN_RECEIVE), handing each character the line keeps to keepCharacter.
// When it stores them it stops as well once *kept reaches size - 1
// (SCAN_FULL), leaving the next byte buffered; a drain has no line and no
// size. Each scan passes store as a constant, so the compiler makes a loop
// of each and no byte pays for the choice.
static inline LineScanStep walkLine(LineBuffer *buffer, int store, char *line, int size, int *kept,
                                    int nulEnds)
{
    char lastEnd = nulEnds ? 0 : '\n'; // see endsLine
    for (;;) {
        if (store && *kept >= size - 1)
            return SCAN_FULL;
        if (buffer->start == buffer->end)
            return SCAN_RECEIVE;
        if (buffer->heldReturn) {
            if (releaseReturn(buffer) == SCAN_ENDED)
                return SCAN_ENDED;
            keepCharacter(store, line, kept, '\r');
            continue;
        }
        char byte = buffer->data[buffer->start++];
        int follower;
        if (endsLine(buffer, byte, lastEnd, &follower))
            return SCAN_ENDED;
        if (byte == '\r' && buffer->keepReturns)
            buffer->heldReturn = 1;
        else if (byte != '\r' && !follower)
            keepCharacter(store, line, kept, byte);
    }
}

LineScanStep scanLine(LineBuffer *buffer, char *line, int size, int *stored, int nulEnds)
{
    return walkLine(buffer, 1, line, size, stored, nulEnds);
}

LineScanStep scanDrain(LineBuffer *buffer, int *count, int reportAbove, int nulEnds)
{
    if (walkLine(buffer, 0, 0, 0, count, nulEnds) == SCAN_ENDED)
        return SCAN_ENDED;
    // Everything that has arrived is counted and the line goes on.
    return *count > reportAbove ? SCAN_FULL : SCAN_RECEIVE;
}
