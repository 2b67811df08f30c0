// The Remote Desktop decoy's wire format, apart from its socket: the TPKT
// and X.224 Connection Request a client opens with, its routing cookie and
// the security protocols it asks for, the Connection Confirm of a server
// that requires Network Level Authentication, and the TLS ClientHello that
// follows, of which the offered versions and the server name are kept. No
// Windows header: it is also built natively for the fuzzers.
#ifndef LW_RDPNEG_H
#define LW_RDPNEG_H

#include <stddef.h>
#include <string>

#define TPKT_HEADER_SIZE 4
// The longest Connection Request taken (a cookie is a line of text).
#define RDP_REQUEST_LIMIT 2048

// requestedProtocols / selectedProtocol.
enum {
    RDP_PROTOCOL_TLS = 0x01,
    RDP_PROTOCOL_HYBRID = 0x02, // CredSSP
    RDP_PROTOCOL_RDSTLS = 0x04,
    RDP_PROTOCOL_HYBRID_EX = 0x08,
    RDP_PROTOCOL_RDSAAD = 0x10,
};

// The whole packet's length from its TPKT header, or 0 when it is none.
int parseTpktHeader(const unsigned char *bytes);

struct RdpRequest {
    std::string cookie;       // the cookie line's value, without "Cookie: "
    std::string user;         // from "mstshash=", else empty
    int hasUser = 0;
    int hasNegotiation = 0;   // an RDP_NEG_REQ was there
    unsigned long protocols = 0;
};
// A whole TPKT packet: 1 when it is an X.224 Connection Request.
int parseConnectionRequest(const unsigned char *packet, size_t size, RdpRequest *request);

// "RDP", or the protocols asked for by name ("TLS, CredSSP, ...").
std::string rdpProtocolNames(const RdpRequest *request);

// The Connection Confirm: CredSSP selected when the client offered it, or
// else the failure that says the server requires it. Returns 1 when CredSSP
// was selected, so that TLS comes next.
int buildConnectionConfirm(std::string *out, const RdpRequest *request);

#define TLS_RECORD_HEADER_SIZE 5
#define TLS_RECORD_LIMIT (16384 + 2048)
// The body length of a TLS handshake record, or -1 when the five bytes are
// no handshake record header.
int parseTlsRecordHeader(const unsigned char *bytes);

struct TlsHello {
    std::string versions;   // "TLS 1.3, TLS 1.2", GREASE values left out
    std::string serverName; // the SNI host name, when sent
};
// A handshake record's body: 1 when it begins with a ClientHello; what a
// record cut short does not hold is left empty.
int parseClientHello(const unsigned char *body, size_t size, TlsHello *hello);

// A fatal handshake_failure alert, the end of a TLS handshake we do not go on with.
extern const unsigned char TLS_HANDSHAKE_FAILURE[7];

#endif
