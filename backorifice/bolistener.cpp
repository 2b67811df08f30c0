// Handles each datagram on UDP 31337: logs it and, with Fake Replies on,
// sends the reply a Back Orifice server would.

#include "backorifice/bolistener.h"
#include "backorifice/bocodec.h"
#include "backorifice/boguard.h"
#include "backorifice/boreplies.h"
#include "base/events.h"
#include "base/settings.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// One reply datagram to the sender; a reply lost on the way is as good as
// none, so its errors are not looked at.
static void sendDatagram(SOCKET sock, const PeerInfo *sender, const unsigned char *datagram,
                         int length)
{
    sendto(sock, (const char *)datagram, length, 0, (const struct sockaddr *)&sender->address,
           sender->addressLength);
}

// The four fixed taunts and listings; the longest is the NETVIEW text.
static void sendFixedText(SOCKET sock, const PeerInfo *sender, const char *text)
{
    unsigned char datagram[BO_HEADER_SIZE + BO_NETVIEW_LENGTH + 1];
    int textLength = (int)strlen(text);
    if (boReplyLength(textLength) > (int)sizeof datagram)
        return;
    int length = boBuildReply(datagram, 0, text, textLength, NULL, 0);
    sendDatagram(sock, sender, datagram, length);
}

void boSendPong(SOCKET sock, const PeerInfo *sender)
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

void boSendNetview(SOCKET sock, const PeerInfo *sender)
{
    sendFixedText(sock, sender, BO_NETVIEW_TEXT);
}

void boSendExportList(SOCKET sock, const PeerInfo *sender)
{
    sendFixedText(sock, sender, BO_EXPORTLIST_TEXT);
}

void boSendNaughty(SOCKET sock, const PeerInfo *sender)
{
    sendFixedText(sock, sender, BO_NAUGHTY_TEXT);
}

void boSendThanks(SOCKET sock, const PeerInfo *sender)
{
    sendFixedText(sock, sender, BO_THANKS_TEXT);
}

// The error text comes first, the path as the peer sent it after it; the
// datagram is as long as the two need and lives only for its send.
static void sendPathError(SOCKET sock, const PeerInfo *sender, const char *text, const char *path,
                          int pathLength)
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

void boSendDirError(SOCKET sock, const PeerInfo *sender, const char *path, int pathLength)
{
    sendPathError(sock, sender, boNextDirErrorText(), path, pathLength);
}

void boSendFileviewError(SOCKET sock, const PeerInfo *sender, const char *path, int pathLength)
{
    sendPathError(sock, sender, boNextFileviewErrorText(), path, pathLength);
}

// The reply the classification chose for the request.
static void sendReply(SOCKET sock, const PeerInfo *sender, const BoRequest *request)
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
void boHandleDatagram(ServiceEntry *entry, SOCKET sock, unsigned char *buffer, int n,
                      const PeerInfo *sender, const LogTimestamp *stamp)
{
    boCrypt(buffer, n);
    BoRequest request;
    boClassify(buffer, n, &request);
    EventInfo info;
    if (request.kind == BO_GARBAGE) {
        peerEventInfo(&info, EVENT_BO_GARBAGE, entry->name, sender, entry->port);
        logEventInfo(&info, "%s    %s saw %d bytes of garbage from %s", stamp->text, entry->name, n,
                     sender->text);
        return;
    }
    if (quiet == 0 && boMayReply((const struct sockaddr *)&sender->address, GetTickCount()))
        sendReply(sock, sender, &request);
    peerEventInfo(&info, EVENT_BO_COMMAND, entry->name, sender, entry->port);
    char command[64];
    snprintf(command, sizeof command, "%.63s", request.description);
    info.command = command;
    logEventInfo(&info, "%s    BO %.63s attempted by %s", stamp->text, request.description,
                 sender->text);
}
