// Starts and stops the service rows' listeners, runs the TCP accept loop and
// the dialogue threads it hands connections to, and the UDP receive loop.

#include "base/listener.h"
#include "base/errors.h"
#include "base/settings.h"

#include <mswsock.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static DatagramReceiveFunction datagramReceive = receiveDatagram;

void setDatagramReceive(DatagramReceiveFunction receive)
{
    datagramReceive = receive;
}

int closeEntrySocket(ServiceEntry *entry)
{
    SOCKET s = entry->sock.exchange(INVALID_SOCKET);
    if (s == INVALID_SOCKET)
        return 1;
    return closesocket(s) == 0;
}

int closeOwnSocket(ServiceEntry *entry, unsigned generation, SOCKET own)
{
    // Only while the row is still this thread's and still holds its socket: a
    // stop may have closed it, and a start after that put in a new one, which
    // may well have been given the same handle value.
    if (entry->generation != generation ||
        !entry->sock.compare_exchange_strong(own, INVALID_SOCKET))
        return 1;
    return closesocket(own) == 0;
}

int listenerShouldStop(ServiceEntry *entry, unsigned generation)
{
    return entry->stopRequested != 0 || entry->generation != generation;
}

void listenerFinished(ServiceEntry *entry, unsigned generation)
{
    if (entry->generation == generation)
        entry->running = 0;
}

// Exclusive use: no other program can bind the same port with
// SO_REUSEADDR and take the traffic meant for the decoy.
static int bindToPort(SOCKET s, int family, int port)
{
    BOOL exclusive = TRUE;
    setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, (const char *)&exclusive, sizeof exclusive);
    if (family == AF_INET6) {
        struct sockaddr_in6 address;
        memset(&address, 0, sizeof address);
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_any;
        address.sin6_port = htons((u_short)port);
        return bind(s, (struct sockaddr *)&address, sizeof address);
    }
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons((u_short)port);
    return bind(s, (struct sockaddr *)&address, sizeof address);
}

// One socket for IPv6 and IPv4 peers where the system has IPv6; an IPv4
// socket as before where it has none, or where the IPv6 side of the port
// alone is taken. Only when IPv4 fails too is the port unavailable.
static SOCKET openServiceSocket(int type, int port)
{
    SOCKET s = socket(AF_INET6, type, 0);
    if (s != INVALID_SOCKET) {
        DWORD v6only = 0;
        if (setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, (const char *)&v6only, sizeof v6only) == 0 &&
            bindToPort(s, AF_INET6, port) == 0)
            return s;
        closesocket(s);
    }
    s = socket(AF_INET, type, 0);
    if (s != INVALID_SOCKET && bindToPort(s, AF_INET, port) != 0) {
        int error = WSAGetLastError();
        closesocket(s);
        WSASetLastError(error);
        return INVALID_SOCKET;
    }
    return s;
}

// In use, or in exclusive use by another socket.
static int portTaken(int error)
{
    return error == WSAEADDRINUSE || error == WSAEACCES;
}

// A stopped listener's port can stay taken for a moment after the close,
// while the thread that waited on it lets go (under Wine it does): a start
// soon after the row's own stop tries again for a while, any other start
// reports the port taken at once.
static SOCKET openRowSocket(ServiceEntry *entry, int type)
{
    SOCKET s = openServiceSocket(type, entry->port);
    while (s == INVALID_SOCKET && portTaken(WSAGetLastError()) && entry->stoppedAt != 0 &&
           GetTickCount() - entry->stoppedAt < PORT_RELEASE_WAIT_MS) {
        Sleep(10);
        s = openServiceSocket(type, entry->port);
    }
    return s;
}

// The listener counts as running from the moment its start succeeds; the
// thread itself takes over the row from there. A new generation detaches an
// earlier thread of the row that may still be finishing a connection, so it
// never touches the new socket or flags.
static int startListenerThread(ServiceEntry *entry, LPTHREAD_START_ROUTINE body)
{
    unsigned generation = entry->generation; // new since detachEarlierListener
    entry->running = 1;
    HANDLE thread = CreateThread(NULL, 0, body, entry, 0, NULL);
    if (!thread) {
        DWORD error = GetLastError();
        entry->running = 0;
        closeEntrySocket(entry);
        SetLastError(error);
        return -1;
    }
    // Wait until the thread has taken its generation and socket, so that a
    // stop and start right after this one cannot hand it its successor's.
    while (entry->claimed != generation && WaitForSingleObject(thread, 1) == WAIT_TIMEOUT)
        ;
    CloseHandle(thread);
    return 1;
}

void claimListener(ServiceEntry *entry, unsigned *generation, SOCKET *sock)
{
    *generation = entry->generation;
    *sock = entry->sock;
    entry->claimed = *generation;
}

// A thread of an earlier start may still test its stop; it must see the new
// generation before it can see the stop request cleared.
static void detachEarlierListener(ServiceEntry *entry)
{
    ++entry->generation;
    entry->stopRequested = 0;
}

int startUdpListener(ServiceEntry *entry)
{
    detachEarlierListener(entry);
    SOCKET s = openRowSocket(entry, SOCK_DGRAM);
    if (s == INVALID_SOCKET) {
        showError(MB_ICONWARNING, "QMR Lurewatch",
                  "Can't bind socket.  This machine may already beinfected with Back Orifice.");
        reportListenerDown();
        return -1;
    }
    int size = UDP_RECEIVE_BUFFER;
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, (const char *)&size, sizeof size);
    entry->sock = s;
    return startListenerThread(entry, udpReceiveLoop);
}

int startTcpListener(ServiceEntry *entry)
{
    SOCKET s = openRowSocket(entry, SOCK_STREAM);
    if (s == INVALID_SOCKET) {
        showError(MB_ICONWARNING, "Error",
                  "Can't bind socket, if you are running a server that\r\nlistens on port %d, you "
                  "should disable %s listening\r\nin the Lurewatch options menu.",
                  entry->port, entry->name);
        return -1;
    }
    // The connections inherit it: a peer that stops reading fills this
    // rather than whatever the system's default allows, so a decoy's bounded
    // send gives up within its time.
    int sendBuffer = DECOY_SEND_BUFFER;
    setsockopt(s, SOL_SOCKET, SO_SNDBUF, (const char *)&sendBuffer, sizeof sendBuffer);
    if (listen(s, 0x7FFFFFFF) != 0) {
        int error = WSAGetLastError();
        closesocket(s);
        showError(MB_ICONWARNING, "Error", "Can't listen to socket: %d", error);
        return -1;
    }
    entry->sock = s;
    detachEarlierListener(entry);
    return startListenerThread(entry, acceptLoop);
}

static int connectionGoneBeforeAccept(int error)
{
    return error == WSAECONNRESET || error == WSAECONNABORTED || error == WSAENOTCONN;
}

// The socket's close then resets the connection rather than ending it.
static void resetOnClose(SOCKET sock)
{
    struct linger reset = {1, 0};
    setsockopt(sock, SOL_SOCKET, SO_LINGER, (const char *)&reset, sizeof reset);
}

void closeWithReset(SOCKET sock)
{
    resetOnClose(sock);
    closesocket(sock);
}

// The dialogue threads of one listener (one start of a row). Each slot is
// one thread: busy with a connection, idle waiting for the next one, or
// free (no thread). The listener and its threads share the pool and the last
// of them to end frees it, so a listener started anew gets a pool of its own
// and the bounds of the two never mix.
enum { SLOT_FREE, SLOT_BUSY, SLOT_IDLE };

struct DialogueSlot {
    int state;
    SOCKET sock;
    PeerInfo peer;
    SenderKey sender; // the peer's; family AF_UNSPEC when it has none
    // Woken when an idle thread is given a connection, or at the end; a
    // condition variable rather than an event, so that handing over a
    // connection needs no kernel object (under Wine, no wineserver call).
    CONDITION_VARIABLE wake;
};

struct DialoguePool {
    ServiceEntry *entry;
    unsigned generation;
    CRITICAL_SECTION lock; // guards the slots and ended
    int ended;             // the listener has ended: idle threads end too
    std::atomic<int> references;
    DialogueSlot slots[DIALOGUES_PER_SERVICE];
};

struct DialogueStart {
    DialoguePool *pool;
    int slot;
};

// The listener of the dialogue on this thread, for dialogueStopped.
static thread_local DialoguePool *threadPool;

int dialogueStopped()
{
    DialoguePool *pool = threadPool;
    return pool && listenerShouldStop(pool->entry, pool->generation);
}

static DialoguePool *newDialoguePool(ServiceEntry *entry, unsigned generation)
{
    // Zeroed, each slot's condition variable is ready for use.
    DialoguePool *pool = (DialoguePool *)calloc(1, sizeof *pool);
    if (!pool)
        return NULL;
    pool->entry = entry;
    pool->generation = generation;
    InitializeCriticalSection(&pool->lock);
    pool->references = 1;
    return pool;
}

static void releaseDialoguePool(DialoguePool *pool)
{
    if (--pool->references != 0)
        return;
    DeleteCriticalSection(&pool->lock);
    free(pool);
}

// An IPv4 peer counts as one whether it came in as IPv4 or mapped into
// IPv6, and an IPv6 network of 64 bits as one peer; a peer without a key
// is the same as no other.
static void peerSender(const PeerInfo *peer, SenderKey *key)
{
    if (!senderKey((const struct sockaddr *)&peer->address, key))
        key->family = AF_UNSPEC;
}

// The bytes the connection served on this thread has taken so far; null
// on a thread that serves none.
static thread_local unsigned long long *connectionBytes;

int receiveFromPeer(SOCKET sock, char *buffer, int length, int flags)
{
    int n = recv(sock, buffer, length, flags);
    if (n > 0 && !(flags & MSG_PEEK) && connectionBytes)
        *connectionBytes += (unsigned)n;
    return n;
}

void serveConnection(ServiceEntry *entry, SOCKET sock, PeerInfo *peer)
{
    unsigned long long received = 0;
    connectionBytes = &received;
    DWORD started = GetTickCount();
    entry->handler(entry->name, sock, peer, entry->handlerArg);
    DWORD elapsed = GetTickCount() - started;
    connectionBytes = NULL;
    LogTimestamp stamp;
    takeLogTimestamp(&stamp);
    RecordField fields[2];
    fields[0].name = "durationMs";
    fields[0].number = (long long)elapsed;
    fields[0].isNumber = 1;
    fields[1].name = "bytesReceived";
    fields[1].number = (long long)received;
    fields[1].isNumber = 1;
    EventInfo info;
    peerEventInfo(&info, EVENT_SESSION_END, entry->name, peer, entry->port);
    info.extra = fields;
    info.extraCount = 2;
    logRecordInfo(&info, "%s    %s session from %s ended after %lu.%03lu s, %llu bytes received",
                  stamp.text, entry->name, peer->text, (unsigned long)(elapsed / 1000),
                  (unsigned long)(elapsed % 1000), received);
}

// Serves connections on its slot until none comes within the idle limit or
// the listener ends; the slot is busy with its first one when it starts.
static DWORD WINAPI dialogueThread(LPVOID argument)
{
    DialogueStart *start = (DialogueStart *)argument;
    DialoguePool *pool = start->pool;
    DialogueSlot *slot = &pool->slots[start->slot];
    free(start);
    threadPool = pool;
    for (;;) {
        EnterCriticalSection(&pool->lock);
        SOCKET s = slot->sock;
        PeerInfo peer = slot->peer;
        LeaveCriticalSection(&pool->lock);
        serveConnection(pool->entry, s, &peer);

        EnterCriticalSection(&pool->lock);
        slot->state = SLOT_IDLE;
        slot->sock = INVALID_SOCKET;
        int given;
        DWORD idleSince = GetTickCount();
        while (!(given = slot->state == SLOT_BUSY) && !pool->ended) {
            DWORD idle = GetTickCount() - idleSince;
            // A connection given just as the wait ran out is still served.
            if (idle >= DIALOGUE_IDLE_LIMIT ||
                !SleepConditionVariableCS(&slot->wake, &pool->lock, DIALOGUE_IDLE_LIMIT - idle)) {
                given = slot->state == SLOT_BUSY;
                break;
            }
        }
        if (!given)
            slot->state = SLOT_FREE;
        LeaveCriticalSection(&pool->lock);
        if (!given)
            break;
    }
    threadPool = NULL;
    releaseDialoguePool(pool);
    return 0;
}

// The connection that would go over a bound is still an event of its own.
static void refuseConnection(ServiceEntry *entry, SOCKET s, const PeerInfo *peer)
{
    LogTimestamp stamp;
    takeLogTimestamp(&stamp);
    EventInfo info;
    peerEventInfo(&info, EVENT_NOT_SERVED, entry->name, peer, entry->port);
    logEventInfo(&info, "%s    %s connection from %s not served: too many at once", stamp.text,
                 entry->name, peer->text);
    closeWithReset(s);
}

// Hands the connection to an idle dialogue thread, or to a new one within
// the bounds, or refuses it.
static void startDialogue(DialoguePool *pool, SOCKET s, PeerInfo *peer)
{
    SenderKey sender;
    peerSender(peer, &sender);
    EnterCriticalSection(&pool->lock);
    int busy = 0, fromPeer = 0, idle = -1, unused = -1;
    for (int i = 0; i < DIALOGUES_PER_SERVICE; i++) {
        DialogueSlot *slot = &pool->slots[i];
        if (slot->state == SLOT_BUSY) {
            busy++;
            fromPeer += sender.family != AF_UNSPEC && sameSender(&slot->sender, &sender);
        } else if (slot->state == SLOT_IDLE && idle < 0) {
            idle = i;
        } else if (slot->state == SLOT_FREE && unused < 0) {
            unused = i;
        }
    }
    if (busy >= DIALOGUES_PER_SERVICE || fromPeer >= DIALOGUES_PER_PEER ||
        (idle < 0 && unused < 0)) {
        LeaveCriticalSection(&pool->lock);
        refuseConnection(pool->entry, s, peer);
        return;
    }
    int chosen = idle >= 0 ? idle : unused;
    DialogueSlot *slot = &pool->slots[chosen];
    slot->state = SLOT_BUSY;
    slot->sock = s;
    slot->peer = *peer;
    slot->sender = sender;
    if (idle >= 0) {
        WakeConditionVariable(&slot->wake);
        LeaveCriticalSection(&pool->lock);
        return;
    }
    LeaveCriticalSection(&pool->lock);

    DialogueStart *start = (DialogueStart *)malloc(sizeof *start);
    HANDLE thread = NULL;
    if (start) {
        start->pool = pool;
        start->slot = chosen;
        pool->references++;
        thread = CreateThread(NULL, DIALOGUE_STACK_SIZE, dialogueThread, start,
                              STACK_SIZE_PARAM_IS_A_RESERVATION, NULL);
        if (!thread)
            pool->references--;
    }
    if (thread) {
        CloseHandle(thread);
        return;
    }
    free(start);
    EnterCriticalSection(&pool->lock);
    slot->state = SLOT_FREE;
    slot->sock = INVALID_SOCKET;
    LeaveCriticalSection(&pool->lock);
    // With no thread to be had the connection is still served, here; the
    // service waits for it as it would for a banner.
    serveConnection(pool->entry, s, peer);
}

// Idle threads end at once; busy ones see the stop in their next wait.
static void endDialoguePool(DialoguePool *pool)
{
    EnterCriticalSection(&pool->lock);
    pool->ended = 1;
    for (int i = 0; i < DIALOGUES_PER_SERVICE; i++)
        if (pool->slots[i].state == SLOT_IDLE)
            WakeConditionVariable(&pool->slots[i].wake);
    LeaveCriticalSection(&pool->lock);
    releaseDialoguePool(pool);
}

DWORD WINAPI acceptLoop(LPVOID argument)
{
    ServiceEntry *entry = (ServiceEntry *)argument;
    unsigned generation;
    SOCKET listening;
    claimListener(entry, &generation, &listening);
    DialoguePool *pool = newDialoguePool(entry, generation);
    while (!listenerShouldStop(entry, generation)) {
        SOCKADDR_STORAGE address;
        memset(&address, 0, sizeof address);
        int length = sizeof address;
        SOCKET s = accept(listening, (struct sockaddr *)&address, &length);
        if (s == INVALID_SOCKET) {
            int error = WSAGetLastError();
            // A peer that resets its connection before we take it (a port
            // scanner does it to every port) makes this accept fail; that
            // is the peer's connection gone, not our listener.
            if (connectionGoneBeforeAccept(error) && !listenerShouldStop(entry, generation))
                continue;
            LogTimestamp stamp;
            takeLogTimestamp(&stamp);
            // A stop that was asked for is the program's own notice; only
            // an accept that failed by itself is a listener failure.
            int failed = !listenerShouldStop(entry, generation);
            EventInfo info;
            peerEventInfo(&info, failed ? EVENT_LISTENER_FAILURE : EVENT_NOTICE, entry->name, NULL,
                          entry->port);
            logEventInfo(&info, "%s    stopped listening for %s", stamp.text, entry->name);
            if (failed) {
                char box[64];
                snprintf(box, sizeof box, "Can't accept on socket %d: %d", (int)listening, error);
                reportListenerFailure(box);
                // Give the port back, so that switching the service off and
                // on again can listen anew.
                closeOwnSocket(entry, generation, listening);
            }
            break;
        }
        if (quiet != 0)
            resetOnClose(s);
        PeerInfo peer;
        describePeer(&peer, (struct sockaddr *)&address, length);
        describeLocalEnd(&peer, s);
        newSessionId(peer.session);
        if (!pool || (entry->answersAtOnce && entry->answersAtOnce()))
            serveConnection(entry, s, &peer);
        else
            startDialogue(pool, s, &peer);
    }
    if (pool)
        endDialoguePool(pool);
    listenerFinished(entry, generation);
    return 0;
}

int stopListener(ServiceEntry *entry)
{
    if (entry->running == 0)
        return 1;
    entry->stopRequested = 1;
    entry->stoppedAt = GetTickCount();
    return closeEntrySocket(entry);
}

static ServiceEntry *serviceRows;
static int serviceRowTotal;

void setServiceRows(ServiceEntry *rows, int count)
{
    serviceRows = rows;
    serviceRowTotal = count;
}

int serviceRowCount()
{
    return serviceRowTotal;
}

ServiceEntry *serviceRow(int row)
{
    return &serviceRows[row];
}

int countDownListeners()
{
    int down = 0;
    for (int row = 0; row < serviceRowTotal; row++)
        if (serviceRows[row].listenEnabled && serviceRows[row].running == 0)
            down++;
    return down;
}

// A reply that meets a closed port comes back as an ICMP port-unreachable,
// and one whose time to live ran out as a network reset; Windows reports
// either on the next receive. Any sender can cause them at will, so the
// reports are switched off where the platform lets us, and the loop takes
// them for no datagram where it does not.
static void ignoreReplyErrors(SOCKET sock)
{
    BOOL report = FALSE;
    DWORD returned = 0;
    WSAIoctl(sock, SIO_UDP_CONNRESET, &report, sizeof report, NULL, 0, &returned, NULL, NULL);
#ifdef SIO_UDP_NETRESET
    WSAIoctl(sock, SIO_UDP_NETRESET, &report, sizeof report, NULL, 0, &returned, NULL, NULL);
#endif
}

// Asks for each datagram's destination address, for IPv4 and IPv6 peers of
// the socket alike; the receive then takes it with WSARecvMsg.
static LPFN_WSARECVMSG askForDestinations(SOCKET sock)
{
    DWORD on = 1;
    setsockopt(sock, IPPROTO_IP, IP_PKTINFO, (const char *)&on, sizeof on);
    setsockopt(sock, IPPROTO_IPV6, IPV6_PKTINFO, (const char *)&on, sizeof on);
    GUID guid = WSAID_WSARECVMSG;
    LPFN_WSARECVMSG recvMsg = NULL;
    DWORD returned = 0;
    if (WSAIoctl(sock, SIO_GET_EXTENSION_FUNCTION_POINTER, &guid, sizeof guid, &recvMsg,
                 sizeof recvMsg, &returned, NULL, NULL) != 0)
        return NULL;
    return recvMsg;
}

// The receive loop's socket and the WSARecvMsg it was given; one loop per
// thread at most.
static thread_local SOCKET destinationSocket = INVALID_SOCKET;
static thread_local LPFN_WSARECVMSG destinationReceive;

int receiveDatagram(SOCKET sock, char *buffer, int length, struct sockaddr *from, int *fromLength,
                    struct sockaddr *to, int *toLength)
{
    if (sock != destinationSocket) {
        destinationSocket = sock;
        destinationReceive = askForDestinations(sock);
    }
    if (!destinationReceive) {
        *toLength = 0;
        return recvfrom(sock, buffer, length, 0, from, fromLength);
    }
    WSABUF data = {(ULONG)length, buffer};
    char control[WSA_CMSG_SPACE(sizeof(IN6_PKTINFO)) + WSA_CMSG_SPACE(sizeof(IN_PKTINFO))];
    WSAMSG message;
    memset(&message, 0, sizeof message);
    message.name = from;
    message.namelen = *fromLength;
    message.lpBuffers = &data;
    message.dwBufferCount = 1;
    message.Control.buf = control;
    message.Control.len = sizeof control;
    DWORD received = 0;
    int result = destinationReceive(sock, &message, &received, NULL, NULL);
    *fromLength = message.namelen;
    *toLength = 0;
    if (result == SOCKET_ERROR)
        return SOCKET_ERROR;
    if (message.dwFlags & MSG_TRUNC) {
        WSASetLastError(WSAEMSGSIZE);
        return SOCKET_ERROR;
    }
    for (WSACMSGHDR *c = WSA_CMSG_FIRSTHDR(&message); c; c = WSA_CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            struct sockaddr_in *v4 = (struct sockaddr_in *)to;
            memset(v4, 0, sizeof *v4);
            v4->sin_family = AF_INET;
            v4->sin_addr = ((IN_PKTINFO *)WSA_CMSG_DATA(c))->ipi_addr;
            *toLength = sizeof *v4;
        } else if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO) {
            struct sockaddr_in6 *v6 = (struct sockaddr_in6 *)to;
            memset(v6, 0, sizeof *v6);
            v6->sin6_family = AF_INET6;
            v6->sin6_addr = ((IN6_PKTINFO *)WSA_CMSG_DATA(c))->ipi6_addr;
            *toLength = sizeof *v6;
        }
    }
    return (int)received;
}

static int replyError(int error)
{
    return error == WSAECONNRESET || error == WSAENETRESET;
}

#define DATAGRAM_BUFFER_SIZE 65536

DWORD WINAPI udpReceiveLoop(LPVOID argument)
{
    ServiceEntry *entry = (ServiceEntry *)argument;
    unsigned generation;
    SOCKET sock;
    claimListener(entry, &generation, &sock);
    if (!listenerShouldStop(entry, generation))
        ignoreReplyErrors(sock);
    int size = entry->datagramSize;
    if (size <= 0 || size > DATAGRAM_BUFFER_SIZE)
        size = DATAGRAM_BUFFER_SIZE;
    unsigned char *buffer = (unsigned char *)malloc((size_t)size);
    while (buffer && !listenerShouldStop(entry, generation)) {
        SOCKADDR_STORAGE address, destination;
        memset(&address, 0, sizeof address);
        memset(&destination, 0, sizeof destination);
        int senderLength = sizeof address;
        int destinationLength = sizeof destination;
        int n = datagramReceive(sock, (char *)buffer, size, (struct sockaddr *)&address,
                                &senderLength, (struct sockaddr *)&destination, &destinationLength);
        PeerInfo sender;
        describePeer(&sender, (struct sockaddr *)&address, senderLength);
        if (destinationLength > 0)
            addressText((struct sockaddr *)&destination, sender.localText, sizeof sender.localText);
        newSessionId(sender.session);
        int error = n == SOCKET_ERROR ? WSAGetLastError() : 0;
        LogTimestamp stamp;
        takeLogTimestamp(&stamp);
        if (n == SOCKET_ERROR) {
            if (listenerShouldStop(entry, generation))
                break;
            if (replyError(error))
                continue;
            if (error == WSAEMSGSIZE) {
                EventInfo info;
                peerEventInfo(&info, EVENT_OVERFLOW, entry->name, &sender, entry->port);
                logEventInfo(&info,
                             "%s    possible overflow attempt on UDP port %d (packet > %d bytes)",
                             stamp.text, entry->port, size);
                continue;
            }
            EventInfo info;
            peerEventInfo(&info, EVENT_LISTENER_FAILURE, entry->name, NULL, entry->port);
            logEventInfo(&info, "%s    stopped listening for %s on error %d", stamp.text,
                         entry->name, error);
            reportListenerDown();
            break;
        }
        entry->datagramHandler(entry, sock, buffer, n, &sender, &stamp);
    }
    free(buffer);
    // Whoever closes first, the loop or a stop, closes the socket; a loop
    // that a newer one has replaced leaves the row alone.
    closeOwnSocket(entry, generation, sock);
    listenerFinished(entry, generation);
    return 0;
}

void addressText(const struct sockaddr *address, char *text, size_t size)
{
    if (size > 0)
        text[0] = 0;
    if (address->sa_family == AF_INET) {
        const struct sockaddr_in *v4 = (const struct sockaddr_in *)address;
        ipv4AddressText((const unsigned char *)&v4->sin_addr, text, size);
    } else if (address->sa_family == AF_INET6) {
        const struct sockaddr_in6 *v6 = (const struct sockaddr_in6 *)address;
        ipv6AddressText((const unsigned char *)&v6->sin6_addr, v6->sin6_scope_id, text, size);
    }
}

void describePeer(PeerInfo *peer, const struct sockaddr *address, int length)
{
    memset(peer, 0, sizeof *peer);
    if (length <= 0 || length > (int)sizeof peer->address)
        return;
    memcpy(&peer->address, address, (size_t)length);
    peer->addressLength = length;
    if (address->sa_family == AF_INET && length >= (int)sizeof(struct sockaddr_in))
        peer->port = ntohs(((const struct sockaddr_in *)address)->sin_port);
    else if (address->sa_family == AF_INET6 && length >= (int)sizeof(struct sockaddr_in6))
        peer->port = ntohs(((const struct sockaddr_in6 *)address)->sin6_port);
    else
        return;
    addressText(address, peer->text, sizeof peer->text);
}

void describeLocalEnd(PeerInfo *peer, SOCKET sock)
{
    SOCKADDR_STORAGE local;
    memset(&local, 0, sizeof local);
    int length = sizeof local;
    if (getsockname(sock, (struct sockaddr *)&local, &length) == 0)
        addressText((struct sockaddr *)&local, peer->localText, sizeof peer->localText);
}

void peerEventInfo(EventInfo *info, int kind, const char *service, const PeerInfo *peer,
                   int localPort)
{
    memset(info, 0, sizeof *info);
    info->kind = kind;
    info->service = service;
    if (peer && peer->text[0]) {
        info->peerAddress = peer->text;
        info->peerPort = peer->port;
    }
    if (peer && peer->localText[0])
        info->localAddress = peer->localText;
    if (peer && peer->session[0])
        info->session = peer->session;
    info->localPort = localPort;
}

// Sixteen bytes of IPv6 (or four of IPv4) as the sender they stand for.
static void keyOfBytes(const unsigned char *bytes, int length, SenderKey *key)
{
    if (length == 16 && !isIpv4Mapped(bytes)) {
        key->family = AF_INET6;
        key->bits = 0;
        for (int i = 0; i < 8; i++)
            key->bits = key->bits << 8 | bytes[i];
        return;
    }
    if (length == 16)
        bytes += 12;
    key->family = AF_INET;
    key->bits = (unsigned long long)bytes[0] << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3];
}

int senderKey(const struct sockaddr *address, SenderKey *key)
{
    if (address->sa_family == AF_INET) {
        const struct sockaddr_in *v4 = (const struct sockaddr_in *)address;
        keyOfBytes((const unsigned char *)&v4->sin_addr, 4, key);
        return ntohs(v4->sin_port);
    }
    if (address->sa_family == AF_INET6) {
        const struct sockaddr_in6 *v6 = (const struct sockaddr_in6 *)address;
        keyOfBytes((const unsigned char *)&v6->sin6_addr, 16, key);
        return ntohs(v6->sin6_port);
    }
    return 0;
}

int senderKeyOfText(const char *text, SenderKey *key)
{
    unsigned char bytes[16];
    int length = parseAddressText(text, bytes);
    if (!length)
        return 0;
    keyOfBytes(bytes, length, key);
    return 1;
}

int sameSender(const SenderKey *a, const SenderKey *b)
{
    return a->family == b->family && a->bits == b->bits;
}

int servicePort(const char *serviceName)
{
    for (int row = 0; row < serviceRowTotal; row++)
        if (serviceRows[row].name && strcmp(serviceRows[row].name, serviceName) == 0)
            return serviceRows[row].port;
    return 0;
}
