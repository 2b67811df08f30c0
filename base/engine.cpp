// The connection engine: accepts posted ahead on every TCP listener, the
// admission of each accepted connection within the bounds, the runner
// fiber of each engine thread on which its connections' decoys run, each
// with its frames saved aside while it waits, and the scheduler that
// resumes a connection when its operation completes or its deadline
// passes.
#include "base/engine.h"
#include "base/errors.h"
#include "base/settings.h"

#include <mswsock.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

// Completion keys: what a packet of an engine port is about.
enum { KEY_IO = 1, KEY_ACCEPT, KEY_START_LISTENER, KEY_ADOPT, KEY_STOP, KEY_YIELD };

// A fiber whose operations keep completing at once (a peer that floods us
// while taking all we send) lets the others of its thread run after this
// many of them.
#define IMMEDIATE_RUN 16

struct Listener;

struct EngineThread {
    HANDLE port;
    LPVOID scheduler; // the thread's own fiber
    LPVOID runner;    // the fiber every connection of the thread runs on
    Connection *next; // the connection the runner is to go on with
    char *base;       // the runner's stack above every connection's frames
    void *startPoint[5]; // where the runner starts a connection
    Connection **heap; // connections with a deadline, the nearest first
    int heapCount, heapCapacity;
    Listener *listeners; // this thread's, running or winding down
    std::atomic<int> live; // connections started on the thread and not yet ended
};

// One accept posted ahead, with room for both addresses.
#define ACCEPT_ADDRESS_SIZE (sizeof(SOCKADDR_STORAGE) + 16)
struct AcceptSlot {
    OVERLAPPED overlapped;
    Listener *listener;
    SOCKET accepted;
    int posted;
    char addresses[2 * ACCEPT_ADDRESS_SIZE];
};

// One start of a TCP row; only its engine thread touches it once posted.
struct Listener {
    ServiceEntry *row;
    unsigned generation;
    SOCKET sock;
    int family;
    EngineThread *thread;
    LPFN_ACCEPTEX acceptEx;
    LPFN_GETACCEPTEXSOCKADDRS acceptAddresses;
    int outstanding; // accepts posted and not yet completed
    int ended;       // stopped or failed: completions are only counted
    HANDLE started;  // set once the first accepts are posted
    Listener *next;
    AcceptSlot slots[ACCEPTS_AHEAD];
};

static EngineThread engineThreads[ENGINE_THREADS];
static std::atomic<int> engineStarted;
static INIT_ONCE engineOnce = INIT_ONCE_STATIC_INIT;
static std::atomic<unsigned> nextThread;

// Every open connection, oldest first, and the counts of the bounds; a cut
// connection no longer counts.
static CRITICAL_SECTION registryLock;
static Connection *oldest, *newest;
static int openInAll;
static int boundPerService = CONNECTIONS_PER_SERVICE;
static int boundInAll = CONNECTIONS_IN_ALL;

// The engine thread for the next listener or connection, in turn.
static EngineThread *pickThread()
{
    return &engineThreads[nextThread++ % ENGINE_THREADS];
}

static thread_local Connection *runningConnection;

// What a connection's receive takes at most at a time, into its own buffer
// (its frames are elsewhere while it waits).
#define CONNECTION_BUFFER 4096
// Room for the frames of the wait itself, below those of the caller.
#define WAIT_FRAMES 1024

Connection *currentConnection()
{
    return runningConnection;
}

Connection *connectionOf(SOCKET sock)
{
    Connection *c = runningConnection;
    return c && c->sock == sock && sock != INVALID_SOCKET ? c : NULL;
}

void setConnectionBounds(int perService, int inAll)
{
    EnterCriticalSection(&registryLock);
    boundPerService = perService;
    boundInAll = inAll;
    LeaveCriticalSection(&registryLock);
}

int openConnections(const ServiceEntry *row)
{
    EnterCriticalSection(&registryLock);
    int n = row ? row->connectionsOpen : openInAll;
    LeaveCriticalSection(&registryLock);
    return n;
}

// --- the deadline heap of a thread -------------------------------------

// Whether tick count a comes before b, across the count's wrap.
static int earlier(DWORD a, DWORD b)
{
    return (int)(a - b) < 0;
}

// The deadline heap: swaps two entries and keeps their indexes.
static void heapSwap(EngineThread *t, int i, int j)
{
    Connection *c = t->heap[i];
    t->heap[i] = t->heap[j];
    t->heap[j] = c;
    t->heap[i]->heapIndex = i;
    t->heap[j]->heapIndex = j;
}

// Moves an entry up the heap while its deadline is nearer than its parent's.
static void heapUp(EngineThread *t, int i)
{
    while (i > 0 && earlier(t->heap[i]->deadline, t->heap[(i - 1) / 2]->deadline)) {
        heapSwap(t, i, (i - 1) / 2);
        i = (i - 1) / 2;
    }
}

// Moves an entry down the heap while a child's deadline is nearer.
static void heapDown(EngineThread *t, int i)
{
    for (;;) {
        int least = i, l = 2 * i + 1, r = l + 1;
        if (l < t->heapCount && earlier(t->heap[l]->deadline, t->heap[least]->deadline))
            least = l;
        if (r < t->heapCount && earlier(t->heap[r]->deadline, t->heap[least]->deadline))
            least = r;
        if (least == i)
            return;
        heapSwap(t, i, least);
        i = least;
    }
}

// Adds c to its thread's deadline heap, growing it; 0 when out of memory.
static int heapInsert(EngineThread *t, Connection *c)
{
    if (t->heapCount == t->heapCapacity) {
        int capacity = t->heapCapacity ? 2 * t->heapCapacity : 256;
        Connection **grown = (Connection **)realloc(t->heap, capacity * sizeof *grown);
        if (!grown)
            return 0;
        t->heap = grown;
        t->heapCapacity = capacity;
    }
    c->heapIndex = t->heapCount++;
    t->heap[c->heapIndex] = c;
    heapUp(t, c->heapIndex);
    return 1;
}

// Takes c out of its thread's deadline heap, if it is there.
static void heapRemove(EngineThread *t, Connection *c)
{
    int i = c->heapIndex;
    if (i < 0)
        return;
    c->heapIndex = -1;
    if (i == --t->heapCount)
        return;
    t->heap[i] = t->heap[t->heapCount];
    t->heap[i]->heapIndex = i;
    heapUp(t, i);
    heapDown(t, t->heap[i]->heapIndex);
}

// --- the runner's stack ------------------------------------------------------
//
// Every connection of a thread runs on the thread's one runner fiber. A
// connection that waits keeps a copy of its part of the runner's stack
// (from its stack pointer up to where connections start) and gets it back
// at the same addresses before it goes on, so its decoy's pointers into
// its frames hold. A waiting connection costs the bytes its frames use,
// and no fiber: Wine reserves a megabyte of address space for every
// fiber's stack, which would end a 32-bit process at two thousand
// connections.

// Where the calling frame's stack ends now.
static char *stackPointer()
{
    char *sp;
    __asm__ volatile("movl %%esp, %0" : "=r"(sp));
    return sp;
}

// Room for the frames of a wait about to be posted from here; 0 when there
// is none to be had, and the operation is not to be posted.
static int reserveFrames(Connection *c)
{
    int size = (int)(c->thread->base - stackPointer()) + WAIT_FRAMES;
    if (size <= c->savedCapacity)
        return 1;
    char *grown = (char *)realloc(c->saved, (size_t)size);
    if (!grown)
        return 0;
    c->saved = grown;
    c->savedCapacity = size;
    return 1;
}

[[noreturn]] static void runNext(EngineThread *t);

// Saves c's frames aside and runs the scheduler; returns once c is
// resumed, its frames back in place.
static void __attribute__((noinline)) switchOut(Connection *c)
{
    if (__builtin_setjmp(c->resumePoint) == 0) {
        EngineThread *t = c->thread;
        char *sp = stackPointer();
        int size = (int)(t->base - sp);
        if (size > c->savedCapacity)
            fatalError(1, "QMR Lurewatch", "A connection's frames (%d bytes) outgrew their room.",
                       size);
        memcpy(c->saved, sp, (size_t)size);
        c->savedAt = sp;
        c->savedSize = size;
        SwitchToFiber(t->scheduler);
        runNext(t);
    }
}

// The frames go back from below them, so that the copy overwrites no frame
// still in use.
[[noreturn]] static void __attribute__((noinline)) copyFramesBack(Connection *c)
{
    memcpy(c->savedAt, c->saved, (size_t)c->savedSize);
    __builtin_longjmp(c->resumePoint, 1);
}

[[noreturn]] static void __attribute__((noinline)) restoreFrames(Connection *c)
{
    int depth = (int)(stackPointer() - c->savedAt) + 256;
    if (depth > 0) {
        volatile char *below = (volatile char *)__builtin_alloca((size_t)depth);
        below[0] = 0;
    }
    copyFramesBack(c);
}

static void logSessionEnd(Connection *c);

// A new connection starts at the bottom of the runner's stack; one that
// waited goes on where it left off.
[[noreturn]] static void runNext(EngineThread *t)
{
    Connection *c = t->next;
    if (!c->started)
        __builtin_longjmp(t->startPoint, 1);
    restoreFrames(c);
}

[[noreturn]] static void __attribute__((noinline)) startNext(EngineThread *t)
{
    Connection *c = t->next;
    c->started = 1;
    c->row->handler(c);
    logSessionEnd(c);
    engineClose(c, 0);
    c->finished = 1;
    SwitchToFiber(t->scheduler);
    runNext(t);
}

// The runner's bottom frame: marks where every connection's frames begin,
// and the point a new connection starts from.
static void __attribute__((noinline)) runConnections(EngineThread *t)
{
    t->base = (char *)__builtin_frame_address(0);
    __builtin_setjmp(t->startPoint);
    startNext(t);
}

// The runner fiber's entry.
static void WINAPI runnerMain(LPVOID argument)
{
    runConnections((EngineThread *)argument);
}

// --- the waits ----------------------------------------------------------

// Whether c has been cut or its listener stopped or replaced.
static int connectionStopped(Connection *c)
{
    return c->cut || listenerShouldStop(c->row, c->generation);
}

// The operation just posted on c's socket is in flight: the fiber sleeps
// until its completion, which a deadline, a stop or a cut hastens by
// cancelling it. Only the fiber's own thread dequeues its port, so the
// completion cannot be taken before the switch.
static void awaitCompletion(Connection *c, int waitMs)
{
    EngineThread *t = c->thread;
    c->timedOut = 0;
    if (waitMs >= 0) {
        c->deadline = GetTickCount() + (DWORD)waitMs;
        if (!heapInsert(t, c))
            c->timedOut = 1;
    }
    // A stop or cut asked for since the last look cancels what it may
    // have found not yet posted.
    if (c->timedOut || connectionStopped(c))
        CancelIoEx((HANDLE)c->sock, &c->overlapped);
    c->immediateRun = 0;
    switchOut(c);
    heapRemove(t, c);
}

// An operation that completed at once; every so many of them in a row, the
// fiber goes to the back of its thread's queue.
static void completedAtOnce(Connection *c)
{
    if (++c->immediateRun < IMMEDIATE_RUN)
        return;
    c->immediateRun = 0;
    if (PostQueuedCompletionStatus(c->thread->port, 0, KEY_YIELD, &c->overlapped))
        switchOut(c);
}

int engineReceive(Connection *c, char *buffer, int length, int flags, int waitMs)
{
    if (connectionStopped(c) || c->sock == INVALID_SOCKET)
        return SOCKET_ERROR;
    if (!c->received && !(c->received = (char *)malloc(CONNECTION_BUFFER)))
        return SOCKET_ERROR;
    if (!reserveFrames(c))
        return SOCKET_ERROR;
    if (length > CONNECTION_BUFFER)
        length = CONNECTION_BUFFER;
    WSABUF data = {(ULONG)length, c->received};
    DWORD got = 0, receiveFlags = (DWORD)flags;
    memset(&c->overlapped, 0, sizeof c->overlapped);
    c->ioBytes = 0;
    if (WSARecv(c->sock, &data, 1, &got, &receiveFlags, &c->overlapped, NULL) != 0) {
        if (WSAGetLastError() != WSA_IO_PENDING)
            return SOCKET_ERROR;
        awaitCompletion(c, waitMs);
        if (c->ioStatus != 0)
            return c->timedOut && !connectionStopped(c) ? RECEIVE_TIMED_OUT : SOCKET_ERROR;
        got = c->ioBytes;
    } else {
        // Done at once: the port has no packet of it (the socket skips them).
        completedAtOnce(c);
    }
    memcpy(buffer, c->received, got);
    if (got > 0 && !(flags & MSG_PEEK))
        c->bytesReceived += got;
    return (int)got;
}

// The bytes of a send leave from the connection's own copy, which stays
// put while it waits; it goes once the send is done.
static StepResult sendFromCopy(Connection *c, const char *data, int size)
{
    if (!reserveFrames(c))
        return STEP_FAILED;
    char *copy = (char *)malloc(size > 0 ? (size_t)size : 1);
    if (!copy)
        return STEP_FAILED;
    memcpy(copy, data, (size_t)size);
    int sent = 0;
    StepResult result = STEP_DONE;
    while (sent < size) {
        if (connectionStopped(c) || c->sock == INVALID_SOCKET) {
            result = STEP_FAILED;
            break;
        }
        WSABUF piece = {(ULONG)(size - sent), copy + sent};
        DWORD done = 0;
        memset(&c->overlapped, 0, sizeof c->overlapped);
        c->ioBytes = 0;
        if (WSASend(c->sock, &piece, 1, &done, 0, &c->overlapped, NULL) != 0) {
            if (WSAGetLastError() != WSA_IO_PENDING) {
                result = STEP_FAILED;
                break;
            }
            awaitCompletion(c, c->sendLimitMs > 0 ? c->sendLimitMs : -1);
            if (c->ioStatus != 0) {
                result = c->timedOut && !connectionStopped(c) ? STEP_TIMED_OUT : STEP_FAILED;
                break;
            }
            done = c->ioBytes;
        } else {
            completedAtOnce(c);
        }
        if (done == 0) {
            result = STEP_FAILED;
            break;
        }
        sent += (int)done;
    }
    free(copy);
    return result;
}

StepResult engineSend(Connection *c, const char *data, int size)
{
    return sendFromCopy(c, data, size);
}

void engineClose(Connection *c, int reset)
{
    EnterCriticalSection(&registryLock);
    SOCKET s = c->sock;
    c->sock = INVALID_SOCKET;
    LeaveCriticalSection(&registryLock);
    if (s == INVALID_SOCKET)
        return;
    if (reset || c->cut) {
        struct linger abortive = {1, 0};
        setsockopt(s, SOL_SOCKET, SO_LINGER, (const char *)&abortive, sizeof abortive);
    }
    closesocket(s);
}

// --- connections ----------------------------------------------------------

// The connection's session-end record: how long it lasted and what it took.
static void logSessionEnd(Connection *c)
{
    DWORD elapsed = GetTickCount() - c->acceptedAt;
    LogTimestamp stamp;
    takeLogTimestamp(&stamp);
    RecordField fields[2];
    fields[0].name = "durationMs";
    fields[0].number = (long long)elapsed;
    fields[0].isNumber = 1;
    fields[1].name = "bytesReceived";
    fields[1].number = (long long)c->bytesReceived;
    fields[1].isNumber = 1;
    EventInfo info;
    peerEventInfo(&info, EVENT_SESSION_END, c->row->name, &c->peer, c->localPort);
    info.extra = fields;
    info.extraCount = 2;
    logRecordInfo(&info, "%s    %s session from %s ended after %lu.%03lu s, %llu bytes received",
                  stamp.text, c->row->name, c->peer.text, (unsigned long)(elapsed / 1000),
                  (unsigned long)(elapsed % 1000), c->bytesReceived);
}


// Takes c out of the program's list of open connections and its counts.
static void unregisterConnection(Connection *c)
{
    EnterCriticalSection(&registryLock);
    if (c->older)
        c->older->newer = c->newer;
    else
        oldest = c->newer;
    if (c->newer)
        c->newer->older = c->older;
    else
        newest = c->older;
    if (!c->cut) {
        openInAll--;
        c->row->connectionsOpen--;
    }
    LeaveCriticalSection(&registryLock);
}

// Frees c and the buffers it holds.
static void freeConnection(Connection *c)
{
    free(c->saved);
    free(c->received);
    free(c);
}

// Runs c on its thread's runner until it waits again or ends; an ended
// connection is forgotten and freed here, on the scheduler's stack.
static void resume(Connection *c)
{
    EngineThread *t = c->thread;
    t->next = c;
    runningConnection = c;
    SwitchToFiber(t->runner);
    runningConnection = NULL;
    if (!c->finished)
        return;
    unregisterConnection(c);
    freeConnection(c);
    t->live--;
}

// The connection beyond a bound is an event of its own.
static void refuseConnection(ServiceEntry *row, SOCKET s, const PeerInfo *peer)
{
    LogTimestamp stamp;
    takeLogTimestamp(&stamp);
    EventInfo info;
    peerEventInfo(&info, EVENT_NOT_SERVED, row->name, peer, row->port);
    logEventInfo(&info, "%s    %s connection from %s not served: too many at once", stamp.text,
                 row->name, peer->text);
    closeWithReset(s);
}

// The line and record of a connection cut for another peer's.
static void logCut(ServiceEntry *row, const PeerInfo *peer, int localPort)
{
    LogTimestamp stamp;
    takeLogTimestamp(&stamp);
    EventInfo info;
    peerEventInfo(&info, EVENT_CUT, row->name, peer, localPort);
    logEventInfo(&info, "%s    %s connection from %s cut: its peer holds the most", stamp.text,
                 row->name, peer->text);
}

struct HeldBy {
    SenderKey sender;
    Connection *conn;
};

// Orders held connections by their peer, so that each peer's stand together.
static bool senderBefore(const HeldBy &a, const HeldBy &b)
{
    if (a.sender.family != b.sender.family)
        return a.sender.family < b.sender.family;
    return a.sender.bits < b.sender.bits;
}

// Within a full service (row) or a full program (null), the longest-held
// connection of the peer holding the most, when the new peer holds fewer;
// null when the new one is to be refused. Under the registry lock.
static Connection *fairShareVictim(ServiceEntry *row, const SenderKey *sender)
{
    static HeldBy held[CONNECTIONS_IN_ALL + 1];
    int n = 0;
    for (Connection *c = oldest; c && n < CONNECTIONS_IN_ALL + 1; c = c->newer)
        if (!c->cut && (!row || c->row == row))
            held[n++] = {c->sender, c};
    // Stable: within one peer the connections stay oldest first.
    std::stable_sort(held, held + n, senderBefore);
    int most = 0, mostAt = -1, mine = 0;
    for (int i = 0; i < n;) {
        int j = i;
        while (j < n && sameSender(&held[j].sender, &held[i].sender))
            j++;
        if (j - i > most) {
            most = j - i;
            mostAt = i;
        }
        if (sender->family != AF_UNSPEC && sameSender(&held[i].sender, sender))
            mine = j - i;
        i = j;
    }
    return mostAt >= 0 && mine < most ? held[mostAt].conn : NULL;
}

// Admits c within the bounds, cutting another peer's connection for it if
// need be; 0 when it is to be refused.
static int admitConnection(Connection *c)
{
    PeerInfo cutPeer;
    ServiceEntry *cutRow = NULL;
    int cutPort = 0;
    EnterCriticalSection(&registryLock);
    int full = c->row->connectionsOpen >= boundPerService;
    if (full || openInAll >= boundInAll) {
        Connection *victim = fairShareVictim(full ? c->row : NULL, &c->sender);
        if (!victim) {
            LeaveCriticalSection(&registryLock);
            return 0;
        }
        victim->cut = 1;
        openInAll--;
        victim->row->connectionsOpen--;
        if (victim->sock != INVALID_SOCKET)
            CancelIoEx((HANDLE)victim->sock, &victim->overlapped);
        cutPeer = victim->peer;
        cutRow = victim->row;
        cutPort = victim->localPort;
    }
    c->older = newest;
    c->newer = NULL;
    if (newest)
        newest->newer = c;
    else
        oldest = c;
    newest = c;
    openInAll++;
    c->row->connectionsOpen++;
    LeaveCriticalSection(&registryLock);
    if (cutRow)
        logCut(cutRow, &cutPeer, cutPort);
    return 1;
}

// The engine thread with the fewest connections, t itself where none has
// fewer than it.
static EngineThread *leastBusyThread(EngineThread *t)
{
    EngineThread *best = t;
    for (int i = 0; i < ENGINE_THREADS; i++)
        if (engineThreads[i].live < best->live)
            best = &engineThreads[i];
    return best;
}

// Admits the connection and starts its fiber on thread t, which already
// counts it as live.
static void startConnection(EngineThread *t, Connection *c)
{
    c->thread = t;
    c->heapIndex = -1;
    if (!senderKey((const struct sockaddr *)&c->peer.address, &c->sender))
        c->sender.family = AF_UNSPEC;
    if (!admitConnection(c)) {
        refuseConnection(c->row, c->sock, &c->peer);
        free(c);
        t->live--;
        return;
    }
    // Operations that complete at once need no packet, so a receive of
    // bytes already there costs no trip through the port.
    if (!CreateIoCompletionPort((HANDLE)c->sock, t->port, KEY_IO, 0) ||
        !SetFileCompletionNotificationModes((HANDLE)c->sock,
                                            FILE_SKIP_COMPLETION_PORT_ON_SUCCESS)) {
        unregisterConnection(c);
        refuseConnection(c->row, c->sock, &c->peer);
        free(c);
        t->live--;
        return;
    }
    resume(c);
}

// A connection of the row on socket s, with the settings it keeps for its
// whole life read now.
static Connection *newConnection(ServiceEntry *row, unsigned generation, SOCKET s)
{
    Connection *c = (Connection *)calloc(1, sizeof *c);
    if (!c)
        return NULL;
    c->row = row;
    c->generation = generation;
    c->sock = s;
    c->localPort = row->port;
    c->quiet = quiet;
    c->persona = persona;
    c->acceptedAt = GetTickCount();
    c->heapIndex = -1;
    return c;
}

// --- listeners ------------------------------------------------------------

// Whether an accept failed because its peer had already left.
static int connectionGoneBeforeAccept(int error)
{
    return error == WSAECONNRESET || error == WSAECONNABORTED || error == WSAENOTCONN;
}

// The line and record of a connection its peer reset before it was taken;
// the platform does not say whose it was.
static void logResetBeforeAccept(Listener *l)
{
    LogTimestamp stamp;
    takeLogTimestamp(&stamp);
    EventInfo info;
    peerEventInfo(&info, EVENT_RESET, l->row->name, NULL, l->row->port);
    logEventInfo(&info, "%s    %s connection reset by its peer before it was served", stamp.text,
                 l->row->name);
}

// The listener's end, once: a stop asked for is the program's own notice;
// an accept that failed by itself (error) is a listener failure.
static void endListener(Listener *l, int error)
{
    if (l->ended)
        return;
    l->ended = 1;
    int failed = error != 0 && !listenerShouldStop(l->row, l->generation);
    LogTimestamp stamp;
    takeLogTimestamp(&stamp);
    EventInfo info;
    peerEventInfo(&info, failed ? EVENT_LISTENER_FAILURE : EVENT_NOTICE, l->row->name, NULL,
                  l->row->port);
    logEventInfo(&info, "%s    stopped listening for %s", stamp.text, l->row->name);
    if (failed) {
        char box[64];
        snprintf(box, sizeof box, "Can't accept on socket %d: %d", (int)l->sock, error);
        reportListenerFailure(box);
        // Give the port back, so that switching the service off and on
        // again can listen anew.
        closeOwnSocket(l->row, l->generation, l->sock);
    }
    listenerFinished(l->row, l->generation);
}

// Frees an ended listener once none of its accepts is still posted.
static void releaseListener(Listener *l)
{
    if (!l->ended || l->outstanding > 0)
        return;
    EngineThread *t = l->thread;
    for (Listener **p = &t->listeners; *p; p = &(*p)->next)
        if (*p == l) {
            *p = l->next;
            break;
        }
    free(l);
}

static void acceptFailed(Listener *l, AcceptSlot *slot, int error);

// Posts an accept on the slot, with a fresh socket for it.
static void postAccept(Listener *l, AcceptSlot *slot)
{
    slot->accepted = WSASocketW(l->family, SOCK_STREAM, IPPROTO_TCP, NULL, 0, WSA_FLAG_OVERLAPPED);
    if (slot->accepted == INVALID_SOCKET) {
        acceptFailed(l, slot, WSAGetLastError());
        return;
    }
    memset(&slot->overlapped, 0, sizeof slot->overlapped);
    DWORD received = 0;
    if (!l->acceptEx(l->sock, slot->accepted, slot->addresses, 0, ACCEPT_ADDRESS_SIZE,
                     ACCEPT_ADDRESS_SIZE, &received, &slot->overlapped) &&
        WSAGetLastError() != ERROR_IO_PENDING) {
        int error = WSAGetLastError();
        closesocket(slot->accepted);
        slot->accepted = INVALID_SOCKET;
        acceptFailed(l, slot, error);
        return;
    }
    // Done at once or not, the listening socket's port gets a packet.
    l->outstanding++;
}

// A reset before the accept took the connection is the peer's connection
// gone, not our listener: it is recorded as such, and the accept posted
// again. Any other failure ends the listener.
static void acceptFailed(Listener *l, AcceptSlot *slot, int error)
{
    if (l->ended || listenerShouldStop(l->row, l->generation)) {
        endListener(l, 0);
        return;
    }
    if (connectionGoneBeforeAccept(error)) {
        logResetBeforeAccept(l);
        postAccept(l, slot);
        return;
    }
    endListener(l, error);
}

// An accept came back: the connection is described, the accept posted again,
// and the connection handed to an engine thread.
static void acceptDone(EngineThread *t, AcceptSlot *slot)
{
    Listener *l = slot->listener;
    l->outstanding--;
    SOCKET s = slot->accepted;
    slot->accepted = INVALID_SOCKET;
    if (l->ended || listenerShouldStop(l->row, l->generation)) {
        if (s != INVALID_SOCKET)
            closesocket(s);
        endListener(l, 0);
        releaseListener(l);
        return;
    }
    if (slot->overlapped.Internal != 0) {
        DWORD bytes = 0, flags = 0;
        int error = WSAGetOverlappedResult(l->sock, &slot->overlapped, &bytes, FALSE, &flags)
                        ? 0
                        : WSAGetLastError();
        if (error == 0)
            error = WSAECONNABORTED;
        closesocket(s);
        acceptFailed(l, slot, error);
        releaseListener(l);
        return;
    }
    setsockopt(s, SOL_SOCKET, SO_UPDATE_ACCEPT_CONTEXT, (const char *)&l->sock, sizeof l->sock);
    struct sockaddr *local = NULL, *remote = NULL;
    int localLength = 0, remoteLength = 0;
    l->acceptAddresses(slot->addresses, 0, ACCEPT_ADDRESS_SIZE, ACCEPT_ADDRESS_SIZE, &local,
                       &localLength, &remote, &remoteLength);
    Connection *c = newConnection(l->row, l->generation, s);
    if (c) {
        describePeer(&c->peer, remote, remoteLength);
        if (local && localLength > 0)
            addressText(local, c->peer.localText, sizeof c->peer.localText);
        newSessionId(c->peer.session);
        if (c->quiet)
            resetOnClose(s);
    }
    // The next accept is posted before this connection is served.
    postAccept(l, slot);
    if (!c) {
        closeWithReset(s);
        return;
    }
    // A crowd on one port is spread over the engine threads, so that every
    // thread's wineserver round trips are in flight, not one thread's; a
    // lone client stays where it was accepted, which spares it the hand-over.
    EngineThread *to = leastBusyThread(t);
    to->live++;
    if (to == t)
        return startConnection(t, c);
    if (!PostQueuedCompletionStatus(to->port, 0, KEY_ADOPT, (LPOVERLAPPED)c)) {
        to->live--;
        t->live++;
        startConnection(t, c);
    }
}

// Stopped listeners of this thread end at once, whether or not their
// accepts come back from the closed socket.
static void checkListeners(EngineThread *t)
{
    for (Listener *l = t->listeners, *next; l; l = next) {
        next = l->next;
        if (!l->ended && listenerShouldStop(l->row, l->generation))
            endListener(l, 0);
        releaseListener(l);
    }
}

// On the listener's engine thread: posts its accepts and lets its start
// return.
static void startListener(EngineThread *t, Listener *l)
{
    l->next = t->listeners;
    t->listeners = l;
    for (int i = 0; i < ACCEPTS_AHEAD && !l->ended; i++)
        postAccept(l, &l->slots[i]);
    SetEvent(l->started);
    releaseListener(l);
}

// --- the scheduler -----------------------------------------------------------

// One completion packet: an operation's end, an accept, or a message of the
// engine's own.
static void dispatch(EngineThread *t, OVERLAPPED_ENTRY *entry)
{
    switch (entry->lpCompletionKey) {
    case KEY_IO: {
        Connection *c = CONTAINING_RECORD(entry->lpOverlapped, Connection, overlapped);
        c->ioStatus = (DWORD)entry->lpOverlapped->Internal;
        c->ioBytes = entry->dwNumberOfBytesTransferred;
        resume(c);
        break;
    }
    case KEY_ACCEPT:
        acceptDone(t, CONTAINING_RECORD(entry->lpOverlapped, AcceptSlot, overlapped));
        break;
    case KEY_START_LISTENER:
        startListener(t, (Listener *)entry->lpOverlapped);
        break;
    case KEY_ADOPT:
        startConnection(t, (Connection *)entry->lpOverlapped);
        break;
    case KEY_STOP:
        checkListeners(t);
        break;
    case KEY_YIELD:
        resume(CONTAINING_RECORD(entry->lpOverlapped, Connection, overlapped));
        break;
    }
}

// Operations whose deadline has passed are cancelled; their fibers resume
// when the cancellation's packet comes.
static void expireDeadlines(EngineThread *t)
{
    DWORD now = GetTickCount();
    while (t->heapCount > 0 && !earlier(now, t->heap[0]->deadline)) {
        Connection *c = t->heap[0];
        heapRemove(t, c);
        c->timedOut = 1;
        CancelIoEx((HANDLE)c->sock, &c->overlapped);
    }
}

#define ENTRIES_AT_ONCE 64

// An engine thread: waits on its port until the nearest deadline and
// dispatches what comes.
static DWORD WINAPI engineThreadMain(LPVOID argument)
{
    EngineThread *t = (EngineThread *)argument;
    t->scheduler = ConvertThreadToFiber(NULL);
    if (!t->scheduler)
        return 1;
    t->runner = CreateFiberEx(0, RUNNER_STACK_RESERVE, 0, runnerMain, t);
    if (!t->runner)
        return 1;
    OVERLAPPED_ENTRY entries[ENTRIES_AT_ONCE];
    for (;;) {
        DWORD wait = INFINITE;
        if (t->heapCount > 0) {
            int left = (int)(t->heap[0]->deadline - GetTickCount());
            wait = left > 0 ? (DWORD)left : 0;
        }
        ULONG n = 0;
        if (!GetQueuedCompletionStatusEx(t->port, entries, ENTRIES_AT_ONCE, &n, wait, FALSE))
            n = 0;
        for (ULONG i = 0; i < n; i++)
            dispatch(t, &entries[i]);
        expireDeadlines(t);
    }
}

// Makes the engine threads and their ports, once per run.
static BOOL CALLBACK startEngine(PINIT_ONCE, PVOID, PVOID *)
{
    InitializeCriticalSection(&registryLock);
    for (int i = 0; i < ENGINE_THREADS; i++) {
        EngineThread *t = &engineThreads[i];
        t->port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, NULL, 0, 1);
        HANDLE thread = t->port ? CreateThread(NULL, 0, engineThreadMain, t, 0, NULL) : NULL;
        if (!thread)
            return FALSE;
        CloseHandle(thread);
    }
    engineStarted = 1;
    return TRUE;
}

// The engine starts with the first listener or connection and runs for
// the rest of the process.
static int engineRunning()
{
    InitOnceExecuteOnce(&engineOnce, startEngine, NULL, NULL);
    return engineStarted;
}

// Looks up one of Winsock's extension functions for socket s.
static int extensionFunction(SOCKET s, GUID guid, void *function, size_t size)
{
    DWORD returned = 0;
    return WSAIoctl(s, SIO_GET_EXTENSION_FUNCTION_POINTER, &guid, sizeof guid, function,
                    (DWORD)size, &returned, NULL, NULL) == 0;
}

int startEngineListener(ServiceEntry *entry, SOCKET listening)
{
    if (!engineRunning()) {
        WSASetLastError(WSAENOBUFS);
        return -1;
    }
    Listener *l = (Listener *)calloc(1, sizeof *l);
    if (!l) {
        WSASetLastError(WSAENOBUFS);
        return -1;
    }
    l->row = entry;
    l->generation = entry->generation;
    l->sock = listening;
    SOCKADDR_STORAGE bound;
    int length = sizeof bound;
    l->family = getsockname(listening, (struct sockaddr *)&bound, &length) == 0
                    ? bound.ss_family
                    : AF_INET;
    l->thread = pickThread();
    for (int i = 0; i < ACCEPTS_AHEAD; i++) {
        l->slots[i].listener = l;
        l->slots[i].accepted = INVALID_SOCKET;
    }
    GUID acceptGuid = WSAID_ACCEPTEX, addressesGuid = WSAID_GETACCEPTEXSOCKADDRS;
    // The engine thread posts the accepts; the start returns once they are
    // posted, so that whatever happens to the socket next is theirs to see.
    HANDLE started = CreateEventA(NULL, TRUE, FALSE, NULL);
    l->started = started;
    if (!started ||
        !extensionFunction(listening, acceptGuid, &l->acceptEx, sizeof l->acceptEx) ||
        !extensionFunction(listening, addressesGuid, &l->acceptAddresses,
                           sizeof l->acceptAddresses) ||
        !CreateIoCompletionPort((HANDLE)listening, l->thread->port, KEY_ACCEPT, 0) ||
        !PostQueuedCompletionStatus(l->thread->port, 0, KEY_START_LISTENER, (LPOVERLAPPED)l)) {
        int error = WSAGetLastError();
        if (started)
            CloseHandle(started);
        free(l);
        WSASetLastError(error ? error : WSAENOBUFS);
        return -1;
    }
    WaitForSingleObject(started, INFINITE);
    CloseHandle(started);
    return 1;
}

void wakeConnections(ServiceEntry *entry)
{
    if (!engineStarted)
        return;
    EnterCriticalSection(&registryLock);
    for (Connection *c = oldest; c; c = c->newer)
        if (c->row == entry && c->sock != INVALID_SOCKET)
            CancelIoEx((HANDLE)c->sock, &c->overlapped);
    LeaveCriticalSection(&registryLock);
    for (int i = 0; i < ENGINE_THREADS; i++)
        PostQueuedCompletionStatus(engineThreads[i].port, 0, KEY_STOP, NULL);
}

int serveAccepted(ServiceEntry *row, SOCKET sock, const PeerInfo *peer)
{
    Connection *c = engineRunning() ? newConnection(row, row->generation, sock) : NULL;
    if (!c) {
        closeWithReset(sock);
        return 0;
    }
    c->peer = *peer;
    if (!c->peer.session[0])
        newSessionId(c->peer.session);
    EngineThread *to = pickThread();
    to->live++;
    if (!PostQueuedCompletionStatus(to->port, 0, KEY_ADOPT, (LPOVERLAPPED)c)) {
        to->live--;
        free(c);
        closeWithReset(sock);
        return 0;
    }
    return 1;
}

int receiveFromPeer(SOCKET sock, char *buffer, int length, int flags)
{
    if (Connection *c = connectionOf(sock))
        return engineReceive(c, buffer, length, flags, -1);
    return recv(sock, buffer, length, flags);
}

int currentLocalPort()
{
    Connection *c = runningConnection;
    return c ? c->localPort : 0;
}
