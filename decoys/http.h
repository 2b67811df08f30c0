// The fake password-protected web server on TCP 80: logs the request line
// and any Basic credentials, and with Fake Replies on answers every request
// with "401 Unauthorized". It reads and logs whether Fake Replies is on or
// off; only the reply depends on it. The request must have come within 60
// seconds of the accept, so that no peer holds the service for longer.
#ifndef LW_HTTP_H
#define LW_HTTP_H

#include <windows.h>
#include <winsock2.h>

#include "base/engine.h"

// A ConnectionHandler: always returns 0.
int httpAuthEmulator(Connection *conn);

// The reply, with its terminating NUL: 91 bytes.
extern const char HTTP_UNAUTHORIZED_REPLY[91];

#endif
