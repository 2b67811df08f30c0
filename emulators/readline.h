// Reads one line from a connected socket a byte at a time, never past the
// line's end, with a time-out on every wait for a byte.
#ifndef LW_READLINE_H
#define LW_READLINE_H

#include <winsock2.h>
#include <windows.h>

enum ReadLineResult { LINE_DONE = 0, LINE_FULL = 1, LINE_TIMEOUT = 2, LINE_ERROR = -1 };

ReadLineResult readLine(SOCKET sock, char *buffer, int *length, int timeout);

#endif
