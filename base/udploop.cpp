// The UDP receive loop of a row: a thread of its own that takes each
// datagram with its sender and destination and hands it to the row's
// datagram handler, until the row is stopped or its socket fails.
#include "base/listener.h"
#include "base/events.h"

#include <mswsock.h>
#include <stdlib.h>
#include <string.h>

static DatagramReceiveFunction datagramReceive = receiveDatagram;

void setDatagramReceive(DatagramReceiveFunction receive)
{
    datagramReceive = receive;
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

// Whether a receive failed only because of an earlier reply's fate (an ICMP
// report), which is no fault of the listener.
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

