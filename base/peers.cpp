// Addresses and who sends them: the texts of a peer's and of our own end,
// the event fields of a peer, and the sender keys the bounds count by.
#include "base/listener.h"

#include <string.h>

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

