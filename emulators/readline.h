// Reads one line from a connected socket a byte at a time, never past the
// line's end, with a time-out on every wait for a byte. The Telnet and HTTP
// decoys read everything their peers send through it.
#ifndef LW_READLINE_H
#define LW_READLINE_H

#include <winsock2.h>
#include <windows.h>

enum ReadLineResult { LINE_DONE = 0, LINE_FULL = 1, LINE_TIMEOUT = 2, LINE_ERROR = -1 };

// length: in, the buffer's size n (at least 1); out, the characters stored.
// timeout: milliseconds of silence allowed before each byte; negative waits
// without limit, 0 only takes a byte that is already there. A line ends at
// a line feed or a NUL, which is consumed and not stored; carriage returns
// are dropped wherever they are. LINE_FULL leaves the rest of the line unread.
ReadLineResult readLine(SOCKET sock, char *buffer, int *length, int timeout);

// Reads the rest of an over-long line in 63-character pieces (10 seconds of
// silence allowed per byte) and adds the characters read to count, which
// stops growing at INT_MAX. Returns LINE_DONE once the line has ended,
// otherwise LINE_TIMEOUT or LINE_ERROR.
ReadLineResult drainLine(SOCKET sock, int *count);

#endif
