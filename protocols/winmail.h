// The Windows Server persona's mail services: Exchange's SMTP, POP3 and
// IMAP4 dialogues up to the login, which always fails, with AUTH PLAIN and
// LOGIN decoded; SMTP takes a sender and refuses every recipient as a relay
// it will not make. No Windows header: also built natively for the fuzzers.
#ifndef LW_WINMAIL_H
#define LW_WINMAIL_H

#include "protocols/dialogue.h"

#define SMTP_AUTH_FAILED "535 5.7.3 Authentication unsuccessful\r\n"
#define SMTP_RELAY_REFUSED "550 5.7.54 SMTP; Unable to relay recipient in non-accepted domain\r\n"
#define SMTP_LINE_TOO_LONG "500 5.5.6 Line too long\r\n"
#define SMTP_TOO_MANY_RECIPIENTS "452 4.5.3 Too many recipients\r\n"
// Protocol errors after which the SMTP service closes the connection; a
// recipient beyond a message's limit is one.
#define SMTP_ERROR_LIMIT 5
// The recipients a message may have, as Exchange's default receive
// connector allows.
#define SMTP_RECIPIENT_LIMIT 200

#define POP3_GREETING "+OK The Microsoft Exchange POP3 service is ready.\r\n"
#define POP3_LOGIN_FAILED "-ERR Logon failure: unknown user name or bad password.\r\n"
#define POP3_PROTOCOL_ERROR "-ERR Protocol error.\r\n"

#define IMAP_GREETING "* OK The Microsoft Exchange IMAP4 service is ready.\r\n"
#define IMAP_COMMAND_ERROR "BAD Command Error. 10\r\n" // after the tag

void answerSmtpLine(Dialogue *dialogue, const char *line, int length, DialogueStep *step);
void answerPop3Line(Dialogue *dialogue, const char *line, int length, DialogueStep *step);
void answerImapLine(Dialogue *dialogue, const char *line, int length, DialogueStep *step);

#endif
