// The FTP, SMTP, POP3 and IMAP2 decoys: the service-unavailable banner, or
// with the Windows Server persona the dialogue of IIS's FTP service or of
// Exchange, which records every login and relay tried and fails them all,
// within the same bounds as the other decoys (a silence time-out, a cap on
// the whole dialogue, a bound on every send, a line limit).
#ifndef LW_WINDECOY_H
#define LW_WINDECOY_H

#include <windows.h>
#include <winsock2.h>

#include "base/listener.h"

// ConnectionHandlers: each owns and closes sock and returns 0. The persona
// is read as the connection begins.
int ftpDecoy(const char *serviceName, SOCKET sock, const PeerInfo *peer, int handlerArg);
int smtpDecoy(const char *serviceName, SOCKET sock, const PeerInfo *peer, int handlerArg);
int pop3Decoy(const char *serviceName, SOCKET sock, const PeerInfo *peer, int handlerArg);
int imapDecoy(const char *serviceName, SOCKET sock, const PeerInfo *peer, int handlerArg);

// For their service rows: the classic banner never waits for the peer, so
// the listener thread serves it itself; a persona dialogue gets a thread.
int decoyAnswersAtOnce();

// The Windows Server dialogue of one protocol (DIALOGUE_*) on sock, whatever
// the persona; owns and closes sock.
void windowsDialogue(int protocol, const char *serviceName, SOCKET sock, const PeerInfo *peer);

#endif
