// The Telnet commands in what a client sends, apart from its socket: they
// are taken out of the bytes as they come, so that only what was typed is
// left, and the client's answers to the options we offered are noted. No
// Windows header: it is also built natively for the unit tests and fuzzers.
#ifndef LW_TELNETCMD_H
#define LW_TELNETCMD_H

#include <string>

// The most options an offer may hold.
#define TELNET_OFFER_MAX 16
// The Authentication option, and the most of one of its subnegotiations
// kept (an NTLM AUTHENTICATE is a few hundred bytes).
#define TELNET_AUTHENTICATION 37
#define TELNET_AUTH_SUB_MAX 4096

struct TelnetFilter {
    int state;   // where the bytes so far left a command (see telnetcmd.cpp)
    int verb;    // WILL, WONT, DO or DONT of an option command under way
    int offered; // options in our offer
    unsigned char offerVerb[TELNET_OFFER_MAX], offerOption[TELNET_OFFER_MAX];
    unsigned answered; // bit i: the client has answered the offer's option i
    long commandBytes; // bytes of commands taken out, counted up to limit + 1
    long limit;        // more command bytes than this: the client floods us
    int authWill;      // the client said WILL AUTHENTICATION
    // The Authentication subnegotiation under way or last ended: its bytes
    // after the option, an escaped IAC as one; authCut: more came than kept.
    unsigned char authSub[TELNET_AUTH_SUB_MAX];
    int authLength, authCut, inAuth;
    int authReady; // one has ended and is yet to be taken (takeTelnetAuth)
};

// A filter for a client that was sent offer (offerSize bytes of IAC verb
// option commands; others in it are passed over) and may send limit bytes
// of commands in all.
void initTelnetFilter(TelnetFilter *filter, const char *offer, int offerSize, long limit);

// Takes the commands out of length bytes just received, in place: what is
// left (the typed bytes, an escaped 0xFF as one 0xFF) is moved to the front
// and its length returned. A command may be split between receives.
int filterTelnet(TelnetFilter *filter, char *data, int length);

// Whether the client has answered every option of the offer.
int telnetOfferAnswered(const TelnetFilter *filter);

// Whether the client has sent more commands than the filter's limit.
int telnetFlooded(const TelnetFilter *filter);

// The Telnet service's NTLM (as Windows' speaks it, inside the Authentication
// option): NTLM_NEGOTIATE 0, CHALLENGE 1, AUTHENTICATE 2, ACCEPT 3, REJECT 4.
enum { TNAP_NEGOTIATE, TNAP_CHALLENGE, TNAP_AUTHENTICATE, TNAP_ACCEPT, TNAP_REJECT };
// Our SEND: NTLM offered, the client to authenticate to us one way.
extern const char TELNET_AUTH_SEND_NTLM[];
#define TELNET_AUTH_SEND_NTLM_SIZE 8
// The NTLM message of the client's IS command the filter last took
// (authReady, then cleared): 1 with *command and token when it is one whose
// size lies inside what came.
int takeTelnetAuth(TelnetFilter *filter, int *command, std::string *token);
// Our REPLY carrying an NTLM message (empty for ACCEPT or REJECT), IACs in
// it escaped.
void buildTelnetAuthReply(std::string *out, int command, const std::string &token);

#endif
