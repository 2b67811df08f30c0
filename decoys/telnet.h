// The fake Telnet login on TCP 23: logs the connection and, with Fake
// Replies on, swallows the client's option negotiation, asks for a login
// name and a password, logs both and says the login is incorrect, for as
// long as the peer keeps trying, but for 10 minutes at most, and it gives up
// on a peer that stops taking what it sends. It never echoes and never lets
// anyone in.
#ifndef LW_TELNET_H
#define LW_TELNET_H

#include <windows.h>
#include <winsock2.h>

#include "base/engine.h"

// A ConnectionHandler: always returns 0.
int telnetLoginEmulator(Connection *conn);

// What goes on the wire, each with its terminating NUL.
extern const char TELNET_LOGIN_PROMPT[10];
extern const char TELNET_PASSWORD_PROMPT[13];
extern const char TELNET_REJECTION[22];

#endif
