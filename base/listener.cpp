#include "base/listener.h"
#include "base/errors.h"
#include "base/settings.h"

#include <mswsock.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

DatagramReceiveFunction datagramReceive = recvfrom;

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
    SOCKET s = openServiceSocket(SOCK_DGRAM, entry->port);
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
    SOCKET s = openServiceSocket(SOCK_STREAM, entry->port);
    if (s == INVALID_SOCKET) {
        showError(MB_ICONWARNING, "Error",
                  "Can't bind socket, if you are running a server that\r\nlistens on port %d, you "
                  "should disable %s listening\r\nin the Lurewatch options menu.",
                  entry->port, entry->name);
        return -1;
    }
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

DWORD WINAPI acceptLoop(LPVOID argument)
{
    ServiceEntry *entry = (ServiceEntry *)argument;
    unsigned generation;
    SOCKET listening;
    claimListener(entry, &generation, &listening);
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
            if (failed) {
                showError(MB_ICONWARNING, "Error", "Can't accept on socket %d: %d", (int)listening,
                          error);
                reportListenerDown();
                // Give the port back, so that switching the service off and
                // on again can listen anew.
                closeOwnSocket(entry, generation, listening);
            }
            EventInfo info;
            peerEventInfo(&info, failed ? EVENT_LISTENER_FAILURE : EVENT_NOTICE, entry->name, NULL,
                          entry->port);
            logEventInfo(&info, "%s    stopped listening for %s", stamp.text, entry->name);
            break;
        }
        if (quiet != 0) {
            struct linger reset = {1, 0};
            setsockopt(s, SOL_SOCKET, SO_LINGER, (const char *)&reset, sizeof reset);
        }
        PeerInfo peer;
        describePeer(&peer, (struct sockaddr *)&address, length);
        describeLocalEnd(&peer, s);
        entry->handler(entry->name, s, &peer, entry->handlerArg);
    }
    listenerFinished(entry, generation);
    return 0;
}

int stopListener(ServiceEntry *entry)
{
    if (entry->running == 0)
        return 1;
    entry->stopRequested = 1;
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
        SOCKADDR_STORAGE address;
        memset(&address, 0, sizeof address);
        int senderLength = sizeof address;
        int n = datagramReceive(sock, (char *)buffer, size, 0, (struct sockaddr *)&address,
                                &senderLength);
        PeerInfo sender;
        describePeer(&sender, (struct sockaddr *)&address, senderLength);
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
    info->localPort = localPort;
}

int servicePort(const char *serviceName)
{
    for (int row = 0; row < serviceRowTotal; row++)
        if (serviceRows[row].name && strcmp(serviceRows[row].name, serviceName) == 0)
            return serviceRows[row].port;
    return 0;
}
