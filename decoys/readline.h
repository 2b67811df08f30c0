// The decoys' side of a connection: reads one line at a time through a
// buffer of the connection's own, with a time-out on every wait for input;
// and sends within a bound, so that a peer that stops reading cannot hold a
// decoy. The line-based decoys read and send everything through it.
#ifndef LW_READLINE_H
#define LW_READLINE_H

#include <windows.h>
#include <winsock2.h>

#include "base/engine.h"
#include "base/listener.h" // closeWithReset
#include "protocols/linescan.h"
#include "protocols/telnetcmd.h"

// Waits up to waitMs (negative: without limit) until sock can be read:
// 1 when it can, 0 on time-out, SOCKET_ERROR when the wait failed or the
// dialogue's listener has been stopped (noticed within half a second).
int waitReadable(SOCKET sock, int waitMs);

// Takes what the peer sends next into buffer, waiting at most waitMs
// (negative: without limit): the bytes taken, 0 when the peer has closed,
// RECEIVE_TIMED_OUT, or SOCKET_ERROR when the receive failed or the
// connection was stopped or cut. One receive, no wait when bytes are there.
int receiveWithin(SOCKET sock, char *buffer, int size, int waitMs);

// A connection's buffer and the socket it is filled from.
struct LineReader : LineBuffer {
    SOCKET sock;
    // Set: Telnet commands are taken out of every receive, and a receive
    // fails once the peer has sent more of them than the filter allows.
    TelnetFilter *telnet;
    // Not INVALID_SOCKET: each character a read stores is sent there as
    // soon as it has come, as a terminal's echo; the first send that fails
    // stops the echo and leaves its result in echoFailed (STEP_DONE until then).
    SOCKET echo;
    StepResult echoFailed;
};

// A reader of sock with an empty buffer, no filter and no echo; setting its
// returnEnds then ends lines at a carriage return too (see initLineBuffer).
void initLineReader(LineReader *reader, SOCKET sock);

// For a reader whose buffer is empty: waits as a read does (timeout, and
// none past deadline) for what the peer sends next and takes it. STEP_DONE
// (the buffer may still be empty when only Telnet commands came),
// STEP_TIMED_OUT or STEP_FAILED.
StepResult receiveMore(LineReader *reader, int timeout, DWORD deadline);

// length: in, the buffer's size n (at least 1); out, the characters stored.
// timeout: milliseconds of silence allowed before each receive; negative
// waits without limit, 0 only takes what is already there. A line ends at
// a line feed or a NUL, which is consumed and not stored; carriage returns
// are dropped wherever they are. STEP_FULL leaves the rest of the line for
// the next call (the reader keeps what came after the last character
// stored; the next call goes on from there).
StepResult readLine(LineReader *reader, char *buffer, int *length, int timeout);

// The same, but no wait runs past deadline (a GetTickCount value less than
// 24 days ahead): once it has passed, the result is STEP_TIMED_OUT, whatever
// the peer may still be sending.
StepResult readLineBefore(LineReader *reader, char *buffer, int *length, int timeout,
                          DWORD deadline);

// The same for a protocol whose lines end at a line feed alone: a NUL is
// stored (and counted) like any other character, so the buffer's text runs
// to the length returned, not to its first NUL.
StepResult readDataLineBefore(LineReader *reader, char *buffer, int *length, int timeout,
                              DWORD deadline);

// Reads the rest of an over-long line (10 seconds of silence allowed per
// receive, and none past deadline) and adds the characters read to count,
// which stops growing at INT_MAX. Returns STEP_DONE once the line has ended;
// STEP_FULL when count is above reportAbove, all that has arrived is counted
// and the line goes on, so that the caller can report it while the peer is
// still sending (calling again with INT_MAX drains on to the end);
// otherwise STEP_TIMED_OUT or STEP_FAILED.
StepResult drainLine(LineReader *reader, int *count, DWORD deadline, int reportAbove);
// The same for a line that a NUL does not end.
StepResult drainDataLine(LineReader *reader, int *count, DWORD deadline, int reportAbove);

// Bounds every later send on sock to limitMs: one that the peer does not
// take in time fails. Returns 1, or 0 when the socket would not have it.
int limitSends(SOCKET sock, int limitMs);

// "<service> connection from <peer>", the first line of every decoy's
// connection.
void logConnection(const char *service, const PeerInfo *peer);

// Sends all size bytes: STEP_DONE, STEP_FAILED, or STEP_TIMED_OUT, which means the peer has stopped
// reading (the limit set by limitSends ran out): the connection is to be ended with closeWithReset.
StepResult sendBounded(SOCKET sock, const char *data, int size);

// Closes a connection whose peer may still be sending after our last
// reply: our side is shut first and what still comes is read and dropped,
// for waitMs at most, so that the close does not reset the connection
// (which would throw the reply away) before the peer has had it.
void closeAfterReply(SOCKET sock, int waitMs);

#endif
