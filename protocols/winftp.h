// The Windows Server persona's FTP service: IIS's FTP dialogue up to the
// login, which always fails; the connection ends after a few failed logins.
// No Windows header: also built natively for the fuzzers.
#ifndef LW_WINFTP_H
#define LW_WINFTP_H

#include "protocols/dialogue.h"

#define FTP_GREETING "220 Microsoft FTP Service\r\n"
#define FTP_UNKNOWN_COMMAND "500 Command not understood.\r\n"
#define FTP_LOGIN_FAILED "530 User cannot log in.\r\n"
// Failed logins after which the service closes the connection.
#define FTP_LOGIN_LIMIT 3

void answerFtpLine(Dialogue *dialogue, const char *line, int length, DialogueStep *step);

#endif
