// The VNC decoy's wire format, apart from its socket and its cryptography:
// the RFB protocol version handshake, the messages of VNC authentication's
// refusal, the hex form in which challenge and response are recorded, and
// the rule by which a VNC password becomes the DES key that encrypts the
// challenge, with the short list of common passwords a response is checked
// against. No Windows header: it is also built natively for the fuzzers.
#ifndef LW_RFB_H
#define LW_RFB_H

#include "protocols/wirebytes.h" // hexText, for the responses' records

#include <stddef.h>
#include <string>

#define RFB_VERSION_SIZE 12
#define RFB_CHALLENGE_SIZE 16
// What the decoy says it speaks.
extern const char RFB_SERVER_VERSION[RFB_VERSION_SIZE + 1]; // "RFB 003.008\n"
#define RFB_SECURITY_VNC 2
#define RFB_FAILURE_REASON "Authentication failed"

// The client's twelve bytes: 3, 7 or 8 for the protocol 3.3, 3.7 or 3.8 it
// asks for (a minor number between them or past them is taken as a server
// takes it: 4 to 6 as 3.3, beyond 8 as 3.8); 0 when they are no RFB 3.x
// version.
int parseRfbVersion(const unsigned char *bytes);

// The security handshake the server opens with for that minor version:
// 3.3 names the one type it will use, later versions offer a list.
void buildSecurityOffer(std::string *out, int minor);
// The refusal after a wrong response; 3.8 adds the reason text.
void buildAuthFailure(std::string *out, int minor);

// The DES key of a VNC password: its first eight bytes, zero-padded, each
// with its bits in reverse order.
void vncDesKey(const char *password, unsigned char key[8]);

#endif
