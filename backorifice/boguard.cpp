// Decides, per sender address, whether the Back Orifice decoy may answer a
// datagram, so that it never becomes an amplifier.

#include "backorifice/boguard.h"
#include "base/listener.h"

#include <atomic>

#define REFILL_MS (1000 / BO_REPLY_RATE) // one more reply earned every so often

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
        if (sameSender(&senders[i].sender, sender))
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
