// The VNC decoy on TCP 5900: logs the connection and, with Fake Replies on,
// speaks RFB 3.8 (or the 3.3 or 3.7 a client asks for), offers VNC
// authentication with a fresh random challenge, logs the client's response
// with the challenge in hex, names the password when it is one of a short
// list of common ones, and refuses it as a VNC server refuses a wrong
// password. With Fake Replies off it sends nothing.
#ifndef LW_VNC_H
#define LW_VNC_H

#include <winsock2.h>

#include <windows.h>

#include "base/engine.h"

// A ConnectionHandler: always returns 0.
int vncEmulator(Connection *conn);

// The response a VNC client gives to challenge with password, by the
// platform's DES; 0 when the cryptography is not to be had.
int vncResponse(const char *password, const unsigned char challenge[16],
                unsigned char response[16]);
// Sixteen random bytes from the platform; 0 when it gives none.
int vncChallenge(unsigned char challenge[16]);

#endif
