// Parses the Remote Desktop Connection Request and the TLS ClientHello and
// builds the Connection Confirm.

#include "protocols/rdpneg.h"
#include "protocols/wirebytes.h"

#include <stdio.h>
#include <string.h>

const unsigned char TLS_HANDSHAKE_FAILURE[7] = {0x15, 0x03, 0x03, 0x00, 0x02, 0x02, 0x28};

#define X224_CONNECTION_REQUEST 0xE0
#define X224_FIXED_SIZE 7 // LI, code, destination and source references, class
#define RDP_NEG_REQ 0x01
#define RDP_NEG_RSP 0x02
#define RDP_NEG_FAILURE 0x03
#define HYBRID_REQUIRED_BY_SERVER 0x05
#define COOKIE_PREFIX "Cookie: "
#define USER_PREFIX "mstshash="

int parseTpktHeader(const unsigned char *bytes)
{
    if (bytes[0] != 3 || bytes[1] != 0)
        return 0;
    int length = (int)readBig16(bytes + 2);
    return length >= TPKT_HEADER_SIZE ? length : 0;
}

int parseConnectionRequest(const unsigned char *packet, size_t size, RdpRequest *request)
{
    *request = RdpRequest();
    if (size < TPKT_HEADER_SIZE + X224_FIXED_SIZE ||
        (packet[TPKT_HEADER_SIZE + 1] & 0xF0) != X224_CONNECTION_REQUEST)
        return 0;
    // The length indicator counts what follows it; a lying one is cut to
    // what the packet holds.
    size_t end = TPKT_HEADER_SIZE + 1 + packet[TPKT_HEADER_SIZE];
    if (end > size)
        end = size;
    size_t at = TPKT_HEADER_SIZE + X224_FIXED_SIZE;
    if (end < at)
        end = at; // one that claims less than the fixed part: no variable part
    const char *data = (const char *)packet;
    size_t prefix = sizeof COOKIE_PREFIX - 1;
    if (at < end && end - at >= prefix && memcmp(data + at, COOKIE_PREFIX, prefix) == 0) {
        size_t lineEnd = at + prefix;
        while (lineEnd + 1 < end && !(data[lineEnd] == '\r' && data[lineEnd + 1] == '\n'))
            lineEnd++;
        if (lineEnd + 1 >= end)
            lineEnd = end; // no line end: the cookie runs to the end
        request->cookie.assign(data + at + prefix, lineEnd - at - prefix);
        size_t userPrefix = sizeof USER_PREFIX - 1;
        if (request->cookie.compare(0, userPrefix, USER_PREFIX) == 0) {
            request->hasUser = 1;
            request->user = request->cookie.substr(userPrefix);
        }
        at = lineEnd + 2 <= end ? lineEnd + 2 : end;
    }
    if (end - at >= 8 && packet[at] == RDP_NEG_REQ && readLittle16(packet + at + 2) == 8) {
        request->hasNegotiation = 1;
        request->protocols = readLittle32(packet + at + 4);
    }
    return 1;
}

std::string rdpProtocolNames(const RdpRequest *request)
{
    static const struct {
        unsigned long flag;
        const char *name;
    } names[] = {
        {RDP_PROTOCOL_TLS, "TLS"},
        {RDP_PROTOCOL_HYBRID, "CredSSP"},
        {RDP_PROTOCOL_RDSTLS, "RDSTLS"},
        {RDP_PROTOCOL_HYBRID_EX, "CredSSP with early user authorization"},
        {RDP_PROTOCOL_RDSAAD, "RDS AAD"},
    };
    std::string out = "RDP";
    unsigned long known = 0;
    for (size_t i = 0; i < sizeof names / sizeof names[0]; i++) {
        known |= names[i].flag;
        if (request->protocols & names[i].flag) {
            out += ", ";
            out += names[i].name;
        }
    }
    if (request->protocols & ~known) {
        char other[32];
        snprintf(other, sizeof other, ", 0x%lx", request->protocols & ~known);
        out += other;
    }
    return out;
}

int buildConnectionConfirm(std::string *out, const RdpRequest *request)
{
    int hybrid = (request->protocols & RDP_PROTOCOL_HYBRID) != 0;
    static const unsigned char head[11] = {3, 0, 0, 19, 14, 0xD0, 0, 0, 0x12, 0x34, 0};
    out->assign((const char *)head, sizeof head);
    // Selected: CredSSP, with the flags of a current Windows (extended
    // client data, graphics pipeline, restricted admin, redirected
    // authentication). Refused: CredSSP is required.
    const unsigned char selected[8] = {RDP_NEG_RSP, 0x1F, 8, 0, RDP_PROTOCOL_HYBRID, 0, 0, 0};
    const unsigned char refused[8] = {RDP_NEG_FAILURE, 0, 8, 0, HYBRID_REQUIRED_BY_SERVER, 0, 0, 0};
    out->append((const char *)(hybrid ? selected : refused), 8);
    return hybrid;
}

int parseTlsRecordHeader(const unsigned char *bytes)
{
    if (bytes[0] != 0x16 || bytes[1] != 3)
        return -1;
    int length = (int)readBig16(bytes + 3);
    return length <= TLS_RECORD_LIMIT ? length : -1;
}

// Adds a TLS version's name to the list, skipping GREASE values.
static void addVersion(std::string *out, unsigned version)
{
    // GREASE values (0x0a0a, 0x1a1a ...) say nothing.
    if ((version & 0x0F0F) == 0x0A0A && (version >> 8) == (version & 0xFF))
        return;
    char name[16];
    if (version == 0x0300)
        snprintf(name, sizeof name, "SSL 3.0");
    else if (version >= 0x0301 && version <= 0x0304)
        snprintf(name, sizeof name, "TLS 1.%u", (version & 0xFF) - 1);
    else
        snprintf(name, sizeof name, "0x%04x", version);
    if (!out->empty())
        *out += ", ";
    *out += name;
}

int parseClientHello(const unsigned char *body, size_t size, TlsHello *hello)
{
    *hello = TlsHello();
    if (size < 6 || body[0] != 1)
        return 0;
    size_t end = 4 + ((size_t)body[1] << 16 | (size_t)body[2] << 8 | body[3]);
    if (end > size)
        end = size;
    unsigned legacy = readBig16(body + 4);
    size_t at = 6 + 32; // version and random
    if (at < end)
        at += 1 + body[at]; // session id
    if (at + 2 <= end)
        at += 2 + readBig16(body + at); // cipher suites
    if (at < end)
        at += 1 + body[at]; // compression methods
    std::string listed;
    int hasList = 0;
    if (at + 2 <= end) {
        size_t extensionsEnd = at + 2 + readBig16(body + at);
        if (extensionsEnd > end)
            extensionsEnd = end;
        for (at += 2; at + 4 <= extensionsEnd;) {
            unsigned type = readBig16(body + at);
            size_t length = readBig16(body + at + 2);
            size_t data = at + 4;
            if (data + length > extensionsEnd)
                break;
            if (type == 43 && length >= 1) { // supported_versions
                hasList = 1;
                for (size_t i = data + 1; i + 2 <= data + length && i + 2 <= data + 1 + body[data];
                     i += 2)
                    addVersion(&listed, readBig16(body + i));
            } else if (type == 0 && length >= 5 && body[data + 2] == 0) { // server_name
                size_t nameLength = readBig16(body + data + 3);
                if (data + 5 + nameLength <= data + length)
                    hello->serverName.assign((const char *)body + data + 5, nameLength);
            }
            at = data + length;
        }
    }
    if (hasList)
        hello->versions = listed;
    else
        addVersion(&hello->versions, legacy);
    return 1;
}
