// The service rows and their listeners: binding a row's port, starting it
// (a TCP row's socket goes to the connection engine, a UDP row gets its
// receive thread), stopping it, and the claim protocol between a start and
// the listener of an earlier start; and the closes the decoys end with.

#include "base/listener.h"
#include "base/engine.h"
#include "base/settings.h"

#include <stdio.h>
#include <string.h>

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
static StartResult startListenerThread(ServiceEntry *entry, LPTHREAD_START_ROUTINE body)
{
    unsigned generation = entry->generation; // new since detachEarlierListener
    entry->running = 1;
    HANDLE thread = CreateThread(NULL, 0, body, entry, 0, NULL);
    if (!thread) {
        DWORD error = GetLastError();
        entry->running = 0;
        closeEntrySocket(entry);
        SetLastError(error);
        return LISTENER_NO_THREAD;
    }
    // Wait until the thread has taken its generation and socket, so that a
    // stop and start right after this one cannot hand it its successor's.
    while (entry->claimed != generation && WaitForSingleObject(thread, 1) == WAIT_TIMEOUT)
        ;
    CloseHandle(thread);
    return LISTENER_STARTED;
}

void claimListener(ServiceEntry *entry, unsigned *generation, SOCKET *sock)
{
    *generation = entry->generation;
    *sock = entry->sock;
    entry->claimed = *generation;
}

// A thread or connection of an earlier start may still test its stop; it
// must see the new generation before it can see the stop request cleared.
// The earlier start's connections end as they would at its stop.
static void detachEarlierListener(ServiceEntry *entry)
{
    ++entry->generation;
    entry->stopRequested = 0;
    wakeConnections(entry);
}

StartResult startUdpListener(ServiceEntry *entry)
{
    detachEarlierListener(entry);
    SOCKET s = openRowSocket(entry, SOCK_DGRAM);
    if (s == INVALID_SOCKET)
        return LISTENER_PORT_TAKEN;
    int size = UDP_RECEIVE_BUFFER;
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, (const char *)&size, sizeof size);
    entry->sock = s;
    return startListenerThread(entry, udpReceiveLoop);
}

StartResult startTcpListener(ServiceEntry *entry)
{
    SOCKET s = openRowSocket(entry, SOCK_STREAM);
    if (s == INVALID_SOCKET)
        return LISTENER_PORT_TAKEN;
    // The connections inherit it: a peer that stops reading fills this
    // rather than whatever the system's default allows, so a decoy's bounded
    // send gives up within its time.
    int sendBuffer = DECOY_SEND_BUFFER;
    setsockopt(s, SOL_SOCKET, SO_SNDBUF, (const char *)&sendBuffer, sizeof sendBuffer);
    if (listen(s, 0x7FFFFFFF) != 0) {
        int error = WSAGetLastError();
        closesocket(s);
        WSASetLastError(error);
        return LISTENER_LISTEN_FAILED;
    }
    entry->sock = s;
    detachEarlierListener(entry);
    // Counts as running from here; the engine takes over the socket.
    entry->running = 1;
    if (startEngineListener(entry, s) < 0) {
        int error = WSAGetLastError();
        entry->running = 0;
        closeEntrySocket(entry);
        WSASetLastError(error);
        return LISTENER_NO_THREAD;
    }
    return LISTENER_STARTED;
}

// The socket's close then resets the connection rather than ending it.
void resetOnClose(SOCKET sock)
{
    struct linger reset = {1, 0};
    setsockopt(sock, SOL_SOCKET, SO_LINGER, (const char *)&reset, sizeof reset);
}

void closeWithReset(SOCKET sock)
{
    if (Connection *c = connectionOf(sock)) {
        engineClose(c, 1);
        return;
    }
    resetOnClose(sock);
    closesocket(sock);
}

void closeConnection(SOCKET sock)
{
    if (Connection *c = connectionOf(sock)) {
        engineClose(c, 0);
        return;
    }
    closesocket(sock);
}

int dialogueStopped()
{
    Connection *c = currentConnection();
    return c && (c->cut || listenerShouldStop(c->row, c->generation));
}

int stopListener(ServiceEntry *entry)
{
    if (entry->running == 0)
        return 1;
    entry->stopRequested = 1;
    entry->stoppedAt = GetTickCount();
    int closed = closeEntrySocket(entry);
    wakeConnections(entry);
    return closed;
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

