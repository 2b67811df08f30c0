// NTLM on the decoys' side, for every service that speaks it: a fresh
// server challenge from the system's generator for each NEGOTIATE, the
// CHALLENGE of the persona host, and for each AUTHENTICATE its ntlm-auth
// event, the response checked against the common passwords with the
// system's MD4 and HMAC-MD5 (CNG, its providers opened once for the run)
// and, for a v1 response, its DES (CryptoAPI, which Wine's CNG lacks).
#ifndef LW_NTLMAUTH_H
#define LW_NTLMAUTH_H

#include <windows.h>
#include <winsock2.h>

#include "base/listener.h"
#include "protocols/ntlm.h"

#include <string>

// One connection's NTLM exchange.
struct NtlmServer {
    unsigned char challenge[NTLM_CHALLENGE_SIZE];
    int challenged; // a CHALLENGE has gone out with this challenge
};

enum {
    NTLM_STEP_CHALLENGE, // reply holds the CHALLENGE to send
    NTLM_STEP_DONE,      // the AUTHENTICATE is recorded: the login fails
    NTLM_STEP_BAD,       // no NTLM message we answer (or no randomness): the login fails
};

void startNtlmServer(NtlmServer *server);
// The answer to one message of the client (token: its bytes as decoded).
int ntlmServerStep(NtlmServer *server, const char *service, const PeerInfo *peer,
                   const unsigned char *token, size_t size, std::string *reply);

// For the tests: the NTLMv2 proof a password gives for a user and domain
// (UTF-16LE units as on the wire), a challenge and a blob; 1 when CNG made
// it.
int ntlmV2Proof(const char *password, const std::string &userUnits,
                const std::string &domainUnits, const unsigned char challenge[8],
                const std::string &blob, unsigned char proof[16]);
// The NTLMv1 response a password gives to a challenge (DES from the
// CryptoAPI, CNG's MD4); 1 when the system made it.
int ntlmV1Response(const char *password, const unsigned char challenge[8],
                   unsigned char response[24]);
// The common password an AUTHENTICATE's response was made with (v2, or v1
// with or without extended session security), or null.
const char *ntlmCommonPassword(const NtlmAuthenticate *auth, const unsigned char challenge[8]);

#endif
