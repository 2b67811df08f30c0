// The Telnet commands in what a client sends, apart from its socket: they
// are taken out of the bytes as they come, so that only what was typed is
// left, and the client's answers to the options we offered are noted. No
// Windows header: it is also built natively for the unit tests and fuzzers.
#ifndef LW_TELNETCMD_H
#define LW_TELNETCMD_H

// The most options an offer may hold.
#define TELNET_OFFER_MAX 16

struct TelnetFilter {
    int state;   // where the bytes so far left a command (see telnetcmd.cpp)
    int verb;    // WILL, WONT, DO or DONT of an option command under way
    int offered; // options in our offer
    unsigned char offerVerb[TELNET_OFFER_MAX], offerOption[TELNET_OFFER_MAX];
    unsigned answered; // bit i: the client has answered the offer's option i
    long commandBytes; // bytes of commands taken out, counted up to limit + 1
    long limit;        // more command bytes than this: the client floods us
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

#endif
