// The SQL Server decoy's wire format, apart from its socket: TDS packet
// headers, the client's PRELOGIN and login records (the LOGIN7 of current
// clients and the fixed-field login of old TDS 4.2 ones), and the replies a
// current SQL Server gives before a failed login. No Windows header: it is
// also built natively for the fuzzers.
#ifndef LW_TDS_H
#define LW_TDS_H

#include <stddef.h>
#include <string>

#define TDS_HEADER_SIZE 8
// The most a client may send as one message (its packets together): a
// login is a few hundred bytes.
#define TDS_MESSAGE_LIMIT 65536

enum {
    TDS_LOGIN42 = 0x02, // the login record of TDS 4.2 and 5.0
    TDS_REPLY = 0x04,   // a server's tabular result
    TDS_LOGIN7 = 0x10,
    TDS_SSPI = 0x11, // a client's further SSPI (NTLM) message
    TDS_PRELOGIN = 0x12,
};
#define TDS_STATUS_EOM 0x01 // the message's last packet

// The version a PRELOGIN reply gives: SQL Server 2022, 16.0.1000.6.
extern const unsigned char TDS_SERVER_VERSION[6];
// PRELOGIN's encryption choice that tells a client to log in without TLS.
#define TDS_ENCRYPT_NOT_SUP 0x02
#define TDS_LOGIN_FAILED 18456
#define TDS_UNTRUSTED_DOMAIN 18452 // a Windows login the server could not trust

struct TdsHeader {
    int type;
    int status;
    int length; // the whole packet's, header included
};
// 1 when the eight bytes are a header with a length of at least 8.
int parseTdsHeader(const unsigned char *bytes, TdsHeader *header);

// What a client says of itself in its PRELOGIN.
struct TdsPrelogin {
    int hasVersion;
    unsigned char version[6];
    int encryption; // -1 when it sent none
    int hasMars;    // it asked about multiple active result sets
};
// 1 when the option list is well formed (every option inside the payload,
// ended by 0xFF).
int parsePrelogin(const unsigned char *payload, size_t size, TdsPrelogin *prelogin);

// The reply packet to a PRELOGIN: the version (TDS_SERVER_VERSION, or the
// persona's), encryption not supported, and the MARS option when the
// client sent one.
void buildPreloginReply(std::string *out, int withMars, const unsigned char version[6]);

// A client's login. Texts of LOGIN7, UCS-2 on the wire, are kept as UTF-8
// (a lone surrogate as its three bytes), those of a TDS 4.2 login as their
// bytes.
struct TdsLogin {
    unsigned long tdsVersion = 0; // LOGIN7's TDSVersion; 0 for a TDS 4.2 login
    int integrated = 0;           // Windows authentication asked for (SSPI)
    std::string user, password, host, application, server, database;
    std::string userWire; // the user name as the client encoded it
    std::string sspi;     // the SSPI data (an NTLM message) of a Windows login
};
// A LOGIN7 payload: 1 when its fixed part is there; a text whose offset
// or length lies outside the payload is left empty.
int parseLogin7(const unsigned char *payload, size_t size, TdsLogin *login);
// A TDS 4.2 login record: 1 when the fields up to the server name are
// there; lengths beyond a field are cut to the field.
int parseLogin42(const unsigned char *payload, size_t size, TdsLogin *login);

// LOGIN7 carries its password with each byte's nibbles swapped and then
// XORed with 0xA5; this undoes it in place.
void unscrambleTdsPassword(unsigned char *bytes, size_t size);

// The reply packet to a login: error 18456 "Login failed for user '...'."
// from serverName (ASCII), then DONE with its error flag, in the form the
// login's TDS version reads.
void buildLoginFailure(std::string *out, const TdsLogin *login, const char *serverName);

// The reply to a Windows login that failed: error 18452, the login from
// an untrusted domain, as SQL Server refuses an NTLM login it cannot check.
void buildIntegratedLoginFailure(std::string *out, const TdsLogin *login, const char *serverName);
// A reply packet with the server's SSPI token (an NTLM CHALLENGE).
void buildSspiReply(std::string *out, const std::string &token);

#endif
