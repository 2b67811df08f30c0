// The decoys' side of a connection: reads one line at a time, never past the
// line's end, with a time-out on every wait for input; and sends within a
// bound, so that a peer that stops reading cannot hold a decoy. The Telnet
// and HTTP decoys read and send everything through it.
#ifndef LW_READLINE_H
#define LW_READLINE_H

#include <windows.h>
#include <winsock2.h>

#include "base/listener.h" // closeWithReset

enum ReadLineResult { LINE_DONE = 0, LINE_FULL = 1, LINE_TIMEOUT = 2, LINE_ERROR = -1 };

// length: in, the buffer's size n (at least 1); out, the characters stored.
// timeout: milliseconds of silence allowed before each byte; negative waits
// without limit, 0 only takes a byte that is already there. A line ends at
// a line feed or a NUL, which is consumed and not stored; carriage returns
// are dropped wherever they are. LINE_FULL leaves the rest of the line unread.
// What has already arrived is taken in one go, but never a byte beyond the
// line's end (or, on LINE_FULL, beyond the last character stored).
ReadLineResult readLine(SOCKET sock, char *buffer, int *length, int timeout);

// The same, but no wait runs past deadline (a GetTickCount value less than
// 24 days ahead): once it has passed, the result is LINE_TIMEOUT, whatever
// the peer may still be sending.
ReadLineResult readLineBefore(SOCKET sock, char *buffer, int *length, int timeout, DWORD deadline);

// Reads the rest of an over-long line (10 seconds of silence allowed per
// byte, and none past deadline) and adds the characters read to count, which
// stops growing at INT_MAX. Returns LINE_DONE once the line has ended,
// otherwise LINE_TIMEOUT or LINE_ERROR.
ReadLineResult drainLine(SOCKET sock, int *count, DWORD deadline);

// Bounds every later send on sock to limitMs: one that the peer does not
// take in time fails. Returns 1, or 0 when the socket would not have it.
int limitSends(SOCKET sock, int limitMs);

// Results of sendBounded.
enum { SEND_DONE = 1, SEND_FAILED = 0, SEND_TIMED_OUT = -1 };

// Sends all size bytes. SEND_TIMED_OUT means the peer has stopped reading
// (the limit set by limitSends ran out): the connection is to be ended with
// closeWithReset.
int sendBounded(SOCKET sock, const char *data, int size);

#endif
