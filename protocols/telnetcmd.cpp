// Takes the Telnet commands out of a client's bytes as they arrive, and notes
// its answers to the options offered.

#include "protocols/telnetcmd.h"
#include "protocols/wirebytes.h"

enum { IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240 };

// Where the bytes so far have left the filter.
enum {
    IN_DATA,   // typed bytes
    AFTER_IAC, // a command has begun
    AT_OPTION, // WILL, WONT, DO or DONT waits for its option
    IN_SUB_OPTION, // a subnegotiation's option comes next
    IN_SUB,        // inside a subnegotiation, up to its IAC SE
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
    filter->authWill = 0;
    filter->authLength = filter->authCut = filter->inAuth = filter->authReady = 0;
    const unsigned char *bytes = (const unsigned char *)offer;
    for (int i = 0; i + 2 < offerSize && filter->offered < TELNET_OFFER_MAX; i += 3) {
        if (bytes[i] != IAC || bytes[i + 1] < WILL || bytes[i + 1] > DONT)
            continue;
        filter->offerVerb[filter->offered] = bytes[i + 1];
        filter->offerOption[filter->offered] = bytes[i + 2];
        filter->offered++;
    }
}

// A byte of an Authentication subnegotiation, kept while there is room.
static void keepAuthByte(TelnetFilter *filter, unsigned char byte)
{
    if (!filter->inAuth)
        return;
    if (filter->authLength < TELNET_AUTH_SUB_MAX)
        filter->authSub[filter->authLength++] = byte;
    else
        filter->authCut = 1;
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
                filter->state = byte == SB ? IN_SUB_OPTION : IN_DATA;
            }
            break;
        case AT_OPTION:
            noteAnswer(filter, filter->verb, byte);
            if (byte == TELNET_AUTHENTICATION && filter->verb == WILL)
                filter->authWill = 1;
            filter->state = IN_DATA;
            break;
        case IN_SUB_OPTION:
            // An Authentication subnegotiation is kept for the decoy.
            filter->inAuth = byte == TELNET_AUTHENTICATION;
            if (filter->inAuth)
                filter->authLength = filter->authCut = filter->authReady = 0;
            filter->state = byte == IAC ? SUB_IAC : IN_SUB;
            break;
        case IN_SUB:
            if (byte == IAC)
                filter->state = SUB_IAC;
            else
                keepAuthByte(filter, byte);
            break;
        case SUB_IAC:
            if (byte == SE && filter->inAuth) {
                filter->inAuth = 0;
                filter->authReady = 1;
            }
            if (byte == IAC)
                keepAuthByte(filter, byte);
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

// IAC SB AUTHENTICATION SEND, NTLM with the modifiers for a client that
// authenticates to the server one way, IAC SE.
const char TELNET_AUTH_SEND_NTLM[] = "\xff\xfa\x25\x01\x0f\x00\xff\xf0";

// The commands of the Authentication option, and NTLM's type.
enum { AUTH_IS = 0, AUTH_SEND = 1, AUTH_REPLY = 2 };
#define AUTH_TYPE_NTLM 0x0F
#define AUTH_HEADER_SIZE 12 // IS, type, modifier, command, data size, buffer type
#define SECBUFFER_TOKEN 2

int takeTelnetAuth(TelnetFilter *filter, int *command, std::string *token)
{
    if (!filter->authReady)
        return 0;
    filter->authReady = 0;
    const unsigned char *p = filter->authSub;
    size_t length = (size_t)filter->authLength;
    if (filter->authCut || length < AUTH_HEADER_SIZE || p[0] != AUTH_IS || p[1] != AUTH_TYPE_NTLM)
        return 0;
    unsigned long size = readLittle32(p + 4);
    if (size > length - AUTH_HEADER_SIZE)
        return 0;
    *command = p[3];
    token->assign((const char *)p + AUTH_HEADER_SIZE, size);
    return 1;
}

void buildTelnetAuthReply(std::string *out, int command, const std::string &token)
{
    std::string data;
    data.push_back((char)AUTH_REPLY);
    data.push_back((char)AUTH_TYPE_NTLM);
    data.push_back(0); // the modifiers of our SEND
    data.push_back((char)command);
    putLittle32(&data, (unsigned long)token.size());
    putLittle32(&data, token.empty() ? 0 : SECBUFFER_TOKEN);
    data += token;
    *out = "\xff\xfa\x25";
    for (char c : data) {
        out->push_back(c);
        if ((unsigned char)c == IAC)
            out->push_back(c);
    }
    out->append("\xff\xf0", 2);
}
