#include "backorifice/bolistener.h"
#include "backorifice/bocodec.h"
#include "backorifice/boreplies.h"
#include "core/eventlog.h"
#include "core/services.h"
#include "core/settings.h"

#include <mswsock.h>
#include <atomic>
#include <stdlib.h>
#include <string.h>

BoReceiveFunction boReceive = recvfrom;

// Loops that have started and not yet ended. The codec's generator state and
// the reply counters belong to one loop at a time: a loop started right after
// a stop waits until its predecessor has finished the datagram it was
// handling when its socket was closed.
static std::atomic<int> boLoopsAlive;

static void sendDatagram(SOCKET sock, const struct sockaddr_in *sender,
                         const unsigned char *datagram, int length)
{
    struct sockaddr_in to = *sender;
    to.sin_family = AF_INET;
    sendto(sock, (const char *)datagram, length, 0, (const struct sockaddr *)&to, sizeof to);
}

// The four fixed taunts and listings; the longest is the NETVIEW text.
static void sendFixedText(SOCKET sock, const struct sockaddr_in *sender, const char *text)
{
    unsigned char datagram[BO_HEADER_SIZE + 374 + 1];
    int textLength = (int)strlen(text);
    if (boReplyLength(textLength) > (int)sizeof datagram)
        return;
    int length = boBuildReply(datagram, 0, text, textLength, NULL, 0);
    sendDatagram(sock, sender, datagram, length);
}

void boSendPong(SOCKET sock, const struct sockaddr_in *sender)
{
    char hostName[BO_HOST_NAME_SIZE];
    if (gethostname(hostName, sizeof hostName) != 0)
        hostName[0] = 0;
    hostName[sizeof hostName - 1] = 0;
    char pongName[BO_HOST_NAME_SIZE];
    boPongHostName(hostName, pongName);
    unsigned char datagram[BO_PONG_SIZE];
    int length = boBuildPong(datagram, pongName);
    sendDatagram(sock, sender, datagram, length);
}

void boSendNetview(SOCKET sock, const struct sockaddr_in *sender)
{
    sendFixedText(sock, sender, BO_NETVIEW_TEXT);
}

void boSendExportList(SOCKET sock, const struct sockaddr_in *sender)
{
    sendFixedText(sock, sender, BO_EXPORTLIST_TEXT);
}

void boSendNaughty(SOCKET sock, const struct sockaddr_in *sender)
{
    sendFixedText(sock, sender, BO_NAUGHTY_TEXT);
}

void boSendThanks(SOCKET sock, const struct sockaddr_in *sender)
{
    sendFixedText(sock, sender, BO_THANKS_TEXT);
}

// The error text comes first, the path as the peer sent it after it; the
// datagram is as long as the two need and lives only for its send.
static void sendPathError(SOCKET sock, const struct sockaddr_in *sender, const char *text,
                          const char *path, int pathLength)
{
    int textLength = (int)strlen(text);
    int length = boReplyLength(textLength + pathLength);
    unsigned char *datagram = (unsigned char *)malloc((size_t)length);
    if (!datagram)
        return;
    boBuildReply(datagram, 0, text, textLength, path, pathLength);
    sendDatagram(sock, sender, datagram, length);
    free(datagram);
}

void boSendDirError(SOCKET sock, const struct sockaddr_in *sender, const char *path,
                    int pathLength)
{
    sendPathError(sock, sender, boNextDirErrorText(), path, pathLength);
}

void boSendFileviewError(SOCKET sock, const struct sockaddr_in *sender, const char *path,
                         int pathLength)
{
    sendPathError(sock, sender, boNextFileviewErrorText(), path, pathLength);
}

static void sendReply(SOCKET sock, const struct sockaddr_in *sender, const BoRequest *request)
{
    switch (request->kind) {
    case BO_REPLY_PONG:
        boSendPong(sock, sender);
        break;
    case BO_REPLY_NAUGHTY:
        boSendNaughty(sock, sender);
        break;
    case BO_REPLY_EXPORTLIST:
        boSendExportList(sock, sender);
        break;
    case BO_REPLY_DIR:
        boSendDirError(sock, sender, request->path, request->pathLength);
        break;
    case BO_REPLY_FILEVIEW:
        boSendFileviewError(sock, sender, request->path, request->pathLength);
        break;
    case BO_REPLY_NETVIEW:
        boSendNetview(sock, sender);
        break;
    default:
        boSendThanks(sock, sender);
        break;
    }
}

// One received datagram: deciphered in place, answered first, then logged.
static void handleDatagram(ServiceEntry *entry, SOCKET sock, unsigned char *buffer, int n,
                           const struct sockaddr_in *sender, const LogTimestamp *stamp)
{
    boCrypt(buffer, n);
    BoRequest request;
    boClassify(buffer, n, &request);
    if (request.kind == BO_GARBAGE) {
        logEvent("%s    %s saw %d bytes of garbage from %s", stamp->text, entry->name, n,
                 inet_ntoa(sender->sin_addr));
        return;
    }
    if (quiet == 0)
        sendReply(sock, sender, &request);
    logEvent("%s    BO %.63s attempted by %s", stamp->text, request.description,
             inet_ntoa(sender->sin_addr));
}

// A reply that meets a closed port comes back as an ICMP port-unreachable,
// which Windows reports as WSAECONNRESET on the next receive. Any sender can
// cause that at will, so the report is switched off where the platform lets
// us, and the loop takes it for no datagram where it does not.
static void ignoreConnectionResets(SOCKET sock)
{
    BOOL report = FALSE;
    DWORD returned = 0;
    WSAIoctl(sock, SIO_UDP_CONNRESET, &report, sizeof report, NULL, 0, &returned, NULL, NULL);
}

DWORD WINAPI boReceiveLoop(LPVOID argument)
{
    ServiceEntry *entry = (ServiceEntry *)argument;
    unsigned generation;
    SOCKET sock;
    claimListener(entry, &generation, &sock);
    boLoopsAlive++;
    while (boLoopsAlive > 1 && !listenerShouldStop(entry, generation))
        Sleep(1);
    if (!listenerShouldStop(entry, generation))
        ignoreConnectionResets(sock);
    unsigned char buffer[BO_BUFFER_SIZE];
    while (!listenerShouldStop(entry, generation)) {
        struct sockaddr_in sender;
        memset(&sender, 0, sizeof sender);
        int senderLength = sizeof sender;
        int n = boReceive(sock, (char *)buffer, sizeof buffer, 0, (struct sockaddr *)&sender,
                          &senderLength);
        int error = n == SOCKET_ERROR ? WSAGetLastError() : 0;
        LogTimestamp stamp;
        takeLogTimestamp(&stamp);
        if (n == SOCKET_ERROR) {
            if (listenerShouldStop(entry, generation))
                break;
            if (error == WSAECONNRESET)
                continue;
            if (error == WSAEMSGSIZE) {
                logEvent("%s    possible overflow attempt on UDP port %d (packet > %d bytes)",
                         stamp.text, entry->port, BO_BUFFER_SIZE);
                continue;
            }
            logEvent("%s    stopped listening for %s on error %d", stamp.text, entry->name, error);
            setTrayDown();
            break;
        }
        handleDatagram(entry, sock, buffer, n, &sender, &stamp);
    }
    // Whoever closes first, the loop or a stop, closes the socket; a loop
    // that a newer one has replaced leaves the row alone.
    closeOwnSocket(entry, generation, sock);
    boLoopsAlive--;
    listenerFinished(entry, generation);
    return 0;
}
