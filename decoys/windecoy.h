// The FTP, SMTP, POP3 and IMAP2 decoys: the service-unavailable banner, or
// with the Windows Server persona the dialogue of IIS's FTP service or of
// Exchange, which records every login and relay tried and fails them all,
// within the same bounds as the other decoys (a silence time-out, a cap on
// the whole dialogue, a bound on every send, a line limit).
#ifndef LW_WINDECOY_H
#define LW_WINDECOY_H

#include <windows.h>
#include <winsock2.h>

#include "base/engine.h"

// ConnectionHandlers: each returns 0. The persona is the one at the
// connection's accept.
int ftpDecoy(Connection *conn);
int smtpDecoy(Connection *conn);
int pop3Decoy(Connection *conn);
int imapDecoy(Connection *conn);

// The Windows Server dialogue of one protocol (DIALOGUE_*) on the
// connection, whatever the persona; closes it.
void windowsDialogue(int protocol, Connection *conn);

#endif
