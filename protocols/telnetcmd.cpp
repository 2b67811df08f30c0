#include "protocols/telnetcmd.h"

enum { IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240 };

// Where the bytes so far have left the filter.
enum {
    IN_DATA,   // typed bytes
    AFTER_IAC, // a command has begun
    AT_OPTION, // WILL, WONT, DO or DONT waits for its option
    IN_SUB,    // inside a subnegotiation, up to its IAC SE
    SUB_IAC    // an IAC inside a subnegotiation
};

void initTelnetFilter(TelnetFilter *filter, const char *offer, int offerSize, long limit)
{
    filter->state = IN_DATA;
    filter->verb = 0;
    filter->offered = 0;
    filter->answered = 0;
    filter->commandBytes = 0;
    filter->limit = limit;
    const unsigned char *bytes = (const unsigned char *)offer;
    for (int i = 0; i + 2 < offerSize && filter->offered < TELNET_OFFER_MAX; i += 3) {
        if (bytes[i] != IAC || bytes[i + 1] < WILL || bytes[i + 1] > DONT)
            continue;
        filter->offerVerb[filter->offered] = bytes[i + 1];
        filter->offerOption[filter->offered] = bytes[i + 2];
        filter->offered++;
    }
}

// A client's WILL or WONT answers our DO, its DO or DONT our WILL.
static void noteAnswer(TelnetFilter *filter, int verb, unsigned char option)
{
    int answers = verb == WILL || verb == WONT ? DO : WILL;
    for (int i = 0; i < filter->offered; i++)
        if (filter->offerOption[i] == option &&
            (filter->offerVerb[i] == answers || filter->offerVerb[i] == answers + 1))
            filter->answered |= 1u << i;
}

int filterTelnet(TelnetFilter *filter, char *data, int length)
{
    int kept = 0;
    for (int i = 0; i < length; i++) {
        unsigned char byte = (unsigned char)data[i];
        int state = filter->state;
        if (state == IN_DATA && byte != IAC) {
            data[kept++] = (char)byte;
            continue;
        }
        if (filter->commandBytes <= filter->limit)
            filter->commandBytes++;
        switch (state) {
        case IN_DATA:
            filter->state = AFTER_IAC;
            break;
        case AFTER_IAC:
            if (byte == IAC) {
                data[kept++] = (char)byte; // an escaped 0xFF is typed
                filter->state = IN_DATA;
            } else if (byte >= WILL && byte <= DONT) {
                filter->verb = byte;
                filter->state = AT_OPTION;
            } else {
                filter->state = byte == SB ? IN_SUB : IN_DATA;
            }
            break;
        case AT_OPTION:
            noteAnswer(filter, filter->verb, byte);
            filter->state = IN_DATA;
            break;
        case IN_SUB:
            if (byte == IAC)
                filter->state = SUB_IAC;
            break;
        case SUB_IAC:
            filter->state = byte == SE ? IN_DATA : IN_SUB;
            break;
        }
    }
    return kept;
}

int telnetOfferAnswered(const TelnetFilter *filter)
{
    return filter->answered == (1u << filter->offered) - 1;
}

int telnetFlooded(const TelnetFilter *filter)
{
    return filter->commandBytes > filter->limit;
}
