#include "backorifice/boguard.h"
#include "base/addresstext.h"

#include <ws2tcpip.h>

#include <atomic>

#define REFILL_MS (1000 / BO_REPLY_RATE) // one more reply earned every so often

// Who a sender is: an IPv4 address (also one mapped into IPv6), or the first
// 64 bits of an IPv6 address.
struct SenderKey {
    int family;
    unsigned long long bits;
};

// One sender address's budget: replies it may still have, and the time up to
// which its earnings have been counted.
struct SenderBudget {
    SenderKey sender;
    int credit;
    unsigned long since;
};

static SenderBudget senders[BO_SENDERS];
static int senderCount;
// Set while a receive loop works on the table. Only one loop runs at a time,
// but should another ever meet it busy, the datagram goes unanswered rather
// than waiting.
static std::atomic<int> sendersBusy;

// Adds what the sender has earned since its budget was last counted.
static void earn(SenderBudget *budget, unsigned long nowMs)
{
    unsigned long earned = (nowMs - budget->since) / REFILL_MS;
    if (earned >= (unsigned long)(BO_REPLY_BURST - budget->credit)) {
        budget->credit = BO_REPLY_BURST;
        budget->since = nowMs;
    } else {
        budget->credit += (int)earned;
        budget->since += earned * REFILL_MS;
    }
}

// The sender's budget, a new one if it has none. When the table is full, a
// budget that has earned its whole burst back is as good as none and makes
// room; otherwise NULL: a sender that would push out a budget still in use
// (and so give its owner a fresh burst) is not answered.
static SenderBudget *findBudget(const SenderKey *sender, unsigned long nowMs)
{
    for (int i = 0; i < senderCount; i++)
        if (senders[i].sender.family == sender->family && senders[i].sender.bits == sender->bits)
            return &senders[i];
    SenderBudget *room = NULL;
    if (senderCount < BO_SENDERS) {
        room = &senders[senderCount++];
    } else {
        for (int i = 0; i < senderCount && !room; i++) {
            earn(&senders[i], nowMs);
            if (senders[i].credit == BO_REPLY_BURST)
                room = &senders[i];
        }
        if (!room)
            return NULL;
    }
    room->sender = *sender;
    room->credit = BO_REPLY_BURST;
    room->since = nowMs;
    return room;
}

// The sender's key and its port; 0 for a family we cannot answer anyway.
static int senderKey(const struct sockaddr *sender, SenderKey *key)
{
    const unsigned char *bytes;
    u_short port;
    if (sender->sa_family == AF_INET) {
        const struct sockaddr_in *v4 = (const struct sockaddr_in *)sender;
        bytes = (const unsigned char *)&v4->sin_addr;
        port = v4->sin_port;
    } else if (sender->sa_family == AF_INET6) {
        const struct sockaddr_in6 *v6 = (const struct sockaddr_in6 *)sender;
        bytes = (const unsigned char *)&v6->sin6_addr;
        port = v6->sin6_port;
        if (!isIpv4Mapped(bytes)) {
            key->family = AF_INET6;
            key->bits = 0;
            for (int i = 0; i < 8; i++)
                key->bits = key->bits << 8 | bytes[i];
            return ntohs(port);
        }
        bytes += 12;
    } else {
        return 0;
    }
    key->family = AF_INET;
    key->bits = (unsigned long long)bytes[0] << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3];
    return ntohs(port);
}

int boMayReply(const struct sockaddr *sender, unsigned long nowMs)
{
    SenderKey key;
    int port = senderKey(sender, &key);
    if (port == 0 || port == BO_SERVER_PORT)
        return 0;
    if (sendersBusy.exchange(1))
        return 0;
    int allowed = 0;
    SenderBudget *budget = findBudget(&key, nowMs);
    if (budget) {
        earn(budget, nowMs);
        if (budget->credit > 0) {
            budget->credit--;
            allowed = 1;
        }
    }
    sendersBusy = 0;
    return allowed;
}

void boForgetSenders()
{
    while (sendersBusy.exchange(1))
        ;
    senderCount = 0;
    sendersBusy = 0;
}
