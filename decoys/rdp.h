// The Remote Desktop decoy on TCP 3389: logs the connection, reads the
// client's Connection Request and logs the user name of its routing cookie
// and the security protocols it asks for; with Fake Replies on it answers
// as a server that requires Network Level Authentication, so that a client
// goes on to TLS, logs the TLS versions and server name its ClientHello
// offers, and ends the handshake there, so the login fails. With Fake
// Replies off it reads and logs but sends nothing.
#ifndef LW_RDP_H
#define LW_RDP_H

#include <winsock2.h>

#include <windows.h>

#include "base/engine.h"

// A ConnectionHandler: always returns 0.
int rdpEmulator(Connection *conn);

#endif
