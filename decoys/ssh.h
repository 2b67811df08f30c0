// The SSH decoy on TCP 22: logs the connection and the client's version
// and HASSH (the MD5 of its key exchange offer), and, with Fake Replies on,
// speaks SSH-2 as an OpenSSH server does up to authentication: version,
// curve25519 key exchange signed by the kept ECDSA host key, AES-CTR with
// HMAC-SHA-256. Every authentication request (none, password,
// keyboard-interactive, publickey) is logged and refused, and after six
// failures the client is sent away with OpenSSH's words. With Fake Replies
// off it reads the version and sends nothing.
#ifndef LW_SSH_H
#define LW_SSH_H

#include <winsock2.h>

#include <windows.h>

#include "base/engine.h"

// The bounds are the binary decoys' (binary.h): 30 seconds of silence,
// a minute for the whole dialogue, 10 seconds for a send to leave.
// Failed authentication requests before the disconnect, OpenSSH's default.
#define SSH_AUTH_TRIES 6

// The version line the classic persona sends, without CR LF: Debian 12's
// OpenSSH. The Windows persona sends the OpenSSH for Windows of its host
// profile.
#define SSH_CLASSIC_VERSION "SSH-2.0-OpenSSH_9.2p1 Debian-2+deb12u6"

// A ConnectionHandler: always returns 0.
int sshEmulator(Connection *conn);

#endif
