// Keeps each peer's count of records in its current minute and, beyond the
// budget, the counts by kind of what was held back, for the suppressed
// records that tell them.

#include "base/peerbudget.h"
#include "base/listener.h"

#include <stdio.h>
#include <string.h>

// The peers in sets of a few: a peer's key picks its set, so that finding
// it takes a handful of comparisons however many peers are followed.
#define BUDGET_WAYS 8
#define BUDGET_SETS (BUDGET_PEERS / BUDGET_WAYS)

struct PeerBudget {
    int used;
    SenderKey key;
    long long windowStart; // UTC milliseconds
    unsigned long written; // records taken in this minute
    int sessionSummaryTold; // a session's end has told the counts in this minute
    char lastPeer[ADDRESS_TEXT_SIZE];
    unsigned long total; // held back, not yet told
    unsigned long counts[EVENT_KIND_COUNT];
};

static PeerBudget peers[BUDGET_SETS][BUDGET_WAYS];
static unsigned long suppressedTotal;

int budgetExempt(int kind)
{
    switch (kind) {
    case EVENT_NOTICE:
    case EVENT_LISTENER_FAILURE:
    case EVENT_START:
    case EVENT_STOP:
    case EVENT_HEARTBEAT:
    case EVENT_TEST:
    case EVENT_SUPPRESSED:
    case EVENT_SETTING_CHANGE:
        return 1;
    default:
        return 0;
    }
}

// A text that is no address (none of ours writes one) still makes a peer
// of its own, keyed by its bytes.
static void keyOf(const char *peer, SenderKey *key)
{
    if (senderKeyOfText(peer, key))
        return;
    unsigned long long hash = 14695981039346656037ULL;
    for (const unsigned char *c = (const unsigned char *)peer; *c; c++)
        hash = (hash ^ *c) * 1099511628211ULL;
    key->family = 0;
    key->bits = hash;
}

// Which set of the table a peer's entry lives in.
static unsigned setOf(const SenderKey *key)
{
    unsigned long long mixed = key->bits * 0x9E3779B97F4A7C15ULL;
    return (unsigned)(mixed >> 40) % BUDGET_SETS;
}

// Hands the peer's held-back counts to *due and starts them over.
static void tellCounts(PeerBudget *budget, const char *session, SuppressedSummary *due)
{
    snprintf(due->peer, sizeof due->peer, "%s", budget->lastPeer);
    due->network[0] = 0;
    if (budget->key.family == AF_INET6) {
        unsigned char bytes[16];
        memset(bytes, 0, sizeof bytes);
        for (int i = 0; i < 8; i++)
            bytes[i] = (unsigned char)(budget->key.bits >> (56 - 8 * i));
        char text[ADDRESS_TEXT_SIZE];
        ipv6AddressText(bytes, 0, text, sizeof text);
        snprintf(due->network, sizeof due->network, "%s/64", text);
    }
    snprintf(due->session, sizeof due->session, "%s", session ? session : "");
    due->since = budget->windowStart;
    due->total = budget->total;
    memcpy(due->counts, budget->counts, sizeof due->counts);
    budget->total = 0;
    memset(budget->counts, 0, sizeof budget->counts);
}

// Whether the peer's minute has run out.
static int windowOver(const PeerBudget *budget, long long nowMs)
{
    // A clock set back ends the minute too, rather than stretching it.
    return nowMs - budget->windowStart >= BUDGET_WINDOW_MS || nowMs < budget->windowStart;
}

// The peer's entry, made when it has none: a free way of its set, or the
// one whose minute began longest ago, whose counts are told first.
static PeerBudget *findPeer(const SenderKey *key, SuppressedSummary *due)
{
    PeerBudget *set = peers[setOf(key)];
    PeerBudget *oldest = NULL;
    for (int way = 0; way < BUDGET_WAYS; way++) {
        PeerBudget *budget = &set[way];
        if (budget->used && sameSender(&budget->key, key))
            return budget;
        if (!oldest || !budget->used ||
            (oldest->used && budget->windowStart < oldest->windowStart))
            oldest = budget;
    }
    if (oldest->used && oldest->total)
        tellCounts(oldest, NULL, due);
    memset(oldest, 0, sizeof *oldest);
    oldest->used = 1;
    oldest->key = *key;
    return oldest;
}

int admitPeerRecord(const char *peer, int kind, const char *session, long long nowMs,
                    unsigned long budget, SuppressedSummary *due)
{
    due->total = 0;
    if (!peer || !peer[0] || budgetExempt(kind))
        return 1;
    SenderKey key;
    keyOf(peer, &key);
    PeerBudget *entry = findPeer(&key, due);
    if (entry->written == 0 && entry->total == 0)
        entry->windowStart = nowMs;
    if (windowOver(entry, nowMs)) {
        if (entry->total)
            tellCounts(entry, NULL, due);
        entry->windowStart = nowMs;
        entry->written = 0;
        entry->sessionSummaryTold = 0;
    }
    if (entry->written < budget) {
        entry->written++;
        return 1;
    }
    entry->total++;
    if (kind >= 0 && kind < EVENT_KIND_COUNT)
        entry->counts[kind]++;
    snprintf(entry->lastPeer, sizeof entry->lastPeer, "%s", peer);
    if (suppressedTotal < 0xFFFFFFFFUL)
        suppressedTotal++;
    // The end of a connection tells what it and the others held back, once
    // a minute: a peer that opens connection after connection would else
    // get a record for each.
    if (kind == EVENT_SESSION_END && !entry->sessionSummaryTold && !due->total) {
        entry->sessionSummaryTold = 1;
        tellCounts(entry, session, due);
    }
    return 0;
}

int takeDueSummary(long long nowMs, int allPeers, SuppressedSummary *due)
{
    due->total = 0;
    for (int set = 0; set < BUDGET_SETS; set++)
        for (int way = 0; way < BUDGET_WAYS; way++) {
            PeerBudget *budget = &peers[set][way];
            if (budget->used && budget->total && (allPeers || windowOver(budget, nowMs))) {
                tellCounts(budget, NULL, due);
                return 1;
            }
        }
    return 0;
}

unsigned long takeSuppressedTotal()
{
    unsigned long total = suppressedTotal;
    suppressedTotal = 0;
    return total;
}

void resetPeerBudgets()
{
    memset(peers, 0, sizeof peers);
    suppressedTotal = 0;
}
