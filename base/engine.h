// The connection engine: a few threads around I/O completion ports that
// keep accepts posted ahead on every TCP listener and run each connection's
// decoy on their fiber, its frames kept aside while it waits, so that a
// connection waiting for its peer costs a socket and a few kilobytes, never
// a thread. The decoys' waits,
// receives and sends come here; the engine owns their deadlines, the send
// bound, the close, and the bounds on how many connections are held.
#ifndef LW_ENGINE_H
#define LW_ENGINE_H

#include <atomic>
#include <windows.h>
#include <winsock2.h>

#include "base/listener.h"

// The engine's threads, each with its own completion port; a connection
// lives its whole life on the thread it was handed to at its accept. Under
// Wine every socket call is a round trip to its server, which a thread
// waits out idle: more threads than cores keep more of them in flight.
#define ENGINE_THREADS 4
// Accepts kept posted on each listening socket, so that a connection is
// taken as its handshake completes, however fast its peer leaves.
#define ACCEPTS_AHEAD 16
// The most connections held at once by one service and by all of them. A
// service that is full still serves a new peer: the longest-held connection
// of the peer holding the most is cut for it.
#define CONNECTIONS_PER_SERVICE 1024
#define CONNECTIONS_IN_ALL 8192
// The stack every connection of an engine thread runs on in turn.
#define RUNNER_STACK_RESERVE (1024 * 1024)

struct EngineThread;

// One accepted connection, handed to its row's decoy.
struct Connection {
    ServiceEntry *row;
    unsigned generation; // the row's listener that accepted it
    SOCKET sock;         // INVALID_SOCKET once closed
    PeerInfo peer;       // both ends' addresses, ports and the session
    SenderKey sender;    // the peer's, for the bounds; AF_UNSPEC when it has none
    int localPort;
    int quiet;   // Fake Replies off, as at the accept
    int persona; // as at the accept
    DWORD acceptedAt;
    unsigned long long bytesReceived;
    int sendLimitMs; // each send's bound (limitSends); 0: none

    // The engine's own.
    OVERLAPPED overlapped; // the one operation in flight
    char *received;        // what a receive takes, CONNECTION_BUFFER bytes
    EngineThread *thread;
    void *resumePoint[5];  // where its frames go on
    char *saved;           // its frames while it waits
    char *savedAt;         // and where they go back
    int savedSize, savedCapacity;
    int started;
    DWORD deadline;     // of the operation in flight, when heapIndex >= 0
    int heapIndex;      // in its thread's deadline heap; -1: none
    int timedOut;       // the deadline cancelled the operation
    DWORD ioStatus;     // how the operation ended (0: success)
    DWORD ioBytes;      // and what it moved
    int finished;       // its decoy has ended and it may be freed
    int immediateRun;   // operations in a row that completed at once
    std::atomic<int> cut; // cut for another peer: every wait ends at once
    Connection *older, *newer; // every open connection, in accept order
    char peeked;
};

// The connection whose decoy is running on this thread; null on any thread
// that is not the engine's (a unit test's, the GUI's).
Connection *currentConnection();
// The running connection when sock is its socket, else null: the decoys'
// primitives then work on sock as a plain blocking socket.
Connection *connectionOf(SOCKET sock);

// The local port of the running connection; 0 off the engine.
int currentLocalPort();

// Takes over the row's listening socket (bound and listening): accepts are
// posted ahead on it from now on. 1, or -1 with the error set.
int startEngineListener(ServiceEntry *entry, SOCKET listening);
// The row's listener was stopped or replaced: the waits of its connections
// end at once, as a stop's do, and its accepts are given up.
void wakeConnections(ServiceEntry *entry);

// Serves an already accepted socket as a connection of row, as an accept
// would (the peer's texts as given); the engine owns sock from here.
int serveAccepted(ServiceEntry *row, SOCKET sock, const PeerInfo *peer);

// What every I/O step of a dialogue comes to: a send, a read of a line, of
// exact bytes or of a whole message. Done is 0, as for every result here.
enum StepResult {
    STEP_DONE = 0,
    // The buffer filled before the line ended; the rest waits for the next read.
    STEP_FULL,
    // The peer was silent past the wait allowed, or stopped taking a send.
    STEP_TIMED_OUT,
    // The peer closed, the socket failed, or the connection was stopped or cut.
    STEP_FAILED,
    // What came is no proper message of the protocol.
    STEP_BOGUS,
};

// Results of engineReceive beyond recv's own.
#define RECEIVE_TIMED_OUT (-2)

// recv's flags and results, waiting at most waitMs (negative: without
// limit) for the peer, or RECEIVE_TIMED_OUT; a stop or cut of the
// connection is SOCKET_ERROR. Bytes already there are taken at once.
int engineReceive(Connection *conn, char *buffer, int length, int flags, int waitMs);
// All size bytes, each send bounded by conn->sendLimitMs: STEP_DONE,
// STEP_FAILED or STEP_TIMED_OUT.
StepResult engineSend(Connection *conn, const char *data, int size);
// Closes the connection's socket (with a reset when asked or when it was
// cut); later calls do nothing.
void engineClose(Connection *conn, int reset);

// How many connections are open, in all and of the row; for tests and
// benchmarks.
int openConnections(const ServiceEntry *row);
// The bounds in force (CONNECTIONS_PER_SERVICE and CONNECTIONS_IN_ALL
// unless a test sets smaller ones, to show the fair share without
// thousands of sockets).
void setConnectionBounds(int perService, int inAll);

#endif
