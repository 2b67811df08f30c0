// What the decoys that speak a binary protocol (SQL Server, VNC, Remote
// Desktop) share: exact reads with a time-out on every wait and a bound on
// the whole dialogue, and the lines every one of them logs about a peer.
#ifndef LW_BINARY_H
#define LW_BINARY_H

#include <winsock2.h>

#include <windows.h>

#include <string>

#include "base/engine.h" // StepResult
#include "base/listener.h"

// How long a binary decoy waits for a peer's next byte, and for its whole
// dialogue; what it sends must leave within the send bound.
#define BINARY_SILENCE_LIMIT 30000
#define BINARY_DIALOGUE_LIMIT 60000
#define BINARY_SEND_LIMIT 10000

// A binary dialogue's start: the connection's line logged, and the tick
// (a GetTickCount value) by which the whole dialogue must have ended.
DWORD openBinaryDialogue(const Connection *conn);

// Reads exactly size bytes, waiting at most BINARY_SILENCE_LIMIT for each
// piece and never past deadline (a GetTickCount value); a stop of the
// dialogue's listener ends it as a closed connection. *got tells how many
// came when the result is not STEP_DONE.
StepResult readExact(SOCKET sock, unsigned char *buffer, int size, DWORD deadline, int *got);

// "<service> request timeout from <peer>": a peer went silent mid-dialogue.
void logBinaryTimeout(const char *service, const PeerInfo *peer);
// "<service> bogus request from <peer>: <its first bytes>", BOGUS_SHOWN of
// them at most in its line and event.
#define BOGUS_SHOWN 64
void logBinaryBogus(const char *service, const PeerInfo *peer, const unsigned char *bytes,
                    int size);

// readExact for a part of a dialogue: 1 when all size bytes came; otherwise
// logs a silent peer's time-out, or the bytes of a part cut short as a
// bogus request, and returns 0.
int readPart(const char *service, const PeerInfo *peer, SOCKET sock, unsigned char *buffer,
             int size, DWORD deadline);

// A peer's text escaped for a line (peertext.h).
std::string peerTextOf(const std::string &text);

// Sends a reply within BINARY_SEND_LIMIT: 1 when it left, 0 when the peer
// did not take it (the connection is then to be reset).
int sendReply(SOCKET sock, const void *bytes, int size);

#endif
