// Whom the Back Orifice decoy answers. A sender address is forged at will,
// so the decoy never answers port 31337 (another Back Orifice server's
// replies, its own included, or a forgery meant to set two servers, or one
// with itself, talking for ever), and answers each sender address at most a
// burst of BO_REPLY_BURST replies, then BO_REPLY_RATE a second, so that it
// cannot be made an amplifier aimed at someone else. Datagrams it does not
// answer are still logged by the receive loop.
#ifndef LW_BOGUARD_H
#define LW_BOGUARD_H

#include <winsock2.h>

#define BO_SERVER_PORT 31337
#define BO_REPLY_BURST 32
#define BO_REPLY_RATE 10 // replies a second once a burst is spent
#define BO_SENDERS 1024  // sender addresses remembered at a time

// Whether the datagram from sender (IPv4 or IPv6), received at nowMs
// (GetTickCount), may be answered; a yes counts against the sender's budget.
// An IPv6 sender is its /64: whoever holds one address of a network holds
// them all.
int boMayReply(const struct sockaddr *sender, unsigned long nowMs);

// Forgets every sender, as at start-up.
void boForgetSenders();

#endif
