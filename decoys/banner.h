// The service-unavailable decoy of FTP, SMTP, POP3 and IMAP2: logs the
// connection and, with Fake Replies on, answers with a fixed banner.
#ifndef LW_BANNER_H
#define LW_BANNER_H

#include <windows.h>
#include <winsock2.h>

#include "base/engine.h"

// A ConnectionHandler: always returns 0.
int unavailableResponder(Connection *conn);

// What goes on the wire, with its terminating NUL.
extern const unsigned char UNAVAILABLE_BANNER[28];

#endif
