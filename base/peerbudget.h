// The record budget of each peer: how many of one peer's events and records
// the list and the outputs take in a minute, and the counts, by kind, of
// those beyond it until a suppressed record tells them. A peer is an IPv4
// address or an IPv6 /64 (base/listener.h's SenderKey), so that no single
// peer can spend the history every other peer's records share.
// The event channel calls these under its lock, so they never lock.
#ifndef LW_PEERBUDGET_H
#define LW_PEERBUDGET_H

#include "base/events.h"

// Records a minute per peer. hydra's and medusa's default runs against the
// FTP and Telnet decoys stay below it (medusa's FTP, the fastest, makes
// some 44000 a minute on loopback), so a cracker's every try is recorded;
// a flood is cut to this and counted.
#define PEER_BUDGET 60000
#define BUDGET_WINDOW_MS 60000LL
// Peers followed at once; the one whose minute began longest ago makes
// room, its counts told first.
#define BUDGET_PEERS 512

// What a suppressed record tells of one peer.
struct SuppressedSummary {
    char peer[ADDRESS_TEXT_SIZE];    // the address of the last event held back
    char network[ADDRESS_TEXT_SIZE]; // "2001:db8:1:2::/64" for an IPv6 peer, else empty
    char session[SESSION_ID_SIZE];   // the connection that just ended; empty at a minute's end
    long long since;                 // when the peer's minute began, UTC milliseconds
    unsigned long total;
    unsigned long counts[EVENT_KIND_COUNT];
};

// Whether a kind is the program's own record, which no budget holds back.
int budgetExempt(int kind);

// Whether an event or record of a peer is written (1) or counted (0), with
// budget records a minute (the channel's is PEER_BUDGET).
// *due is filled, and written by the caller before the event when it is
// written, when the peer's minute is over and it had events held back, or
// when this is the session-end of the first of the peer's connections in
// this minute to end with events held back; otherwise due->total is 0.
int admitPeerRecord(const char *peer, int kind, const char *session, long long nowMs,
                    unsigned long budget, SuppressedSummary *due);

// One peer whose minute is over with events held back, or with allPeers any
// peer with events held back; 0 when there is none.
int takeDueSummary(long long nowMs, int allPeers, SuppressedSummary *due);

// Events and records held back since the last call, all peers together.
unsigned long takeSuppressedTotal();

// No peer followed, nothing counted.
void resetPeerBudgets();

#endif
