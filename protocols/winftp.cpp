// IIS's FTP dialogue up to the login, which always fails.

#include "protocols/winftp.h"

#include <string.h>

// The commands IIS names in its HELP, each with the reply it gives before a
// login; null: "530 Please login with USER and PASS.". Those marked
// unimplemented are listed with a star.
struct FtpCommand {
    const char *verb;
    int unimplemented;
    const char *reply;
};

static const char FTP_NOT_LOGGED_IN[] = "530 Please login with USER and PASS.\r\n";
static const char FTP_NOT_IMPLEMENTED[] = "502 Command not implemented.\r\n";

static const FtpCommand FTP_COMMANDS[] = {
    {"ABOR", 0, NULL},
    {"ACCT", 0, NULL},
    {"ADAT", 1, FTP_NOT_IMPLEMENTED},
    {"ALLO", 0, NULL},
    {"APPE", 0, NULL},
    {"AUTH", 0, "534 Local policy on server does not allow TLS secure connections.\r\n"},
    {"CCC", 0, NULL},
    {"CDUP", 0, NULL},
    {"CWD", 0, NULL},
    {"DELE", 0, NULL},
    {"ENC", 1, FTP_NOT_IMPLEMENTED},
    {"EPRT", 0, NULL},
    {"EPSV", 0, NULL},
    {"FEAT", 0,
     "211-Extended features supported:\r\n LANG EN*\r\n UTF8\r\n HOST\r\n SIZE\r\n MDTM\r\n"
     " REST STREAM\r\n211 END\r\n"},
    {"HELP", 0, NULL}, // the list itself, made from this table
    {"HOST", 0, "220 Host accepted.\r\n"},
    {"LANG", 0, "200 Lang command successful. Current language is English.\r\n"},
    {"LIST", 0, NULL},
    {"MDTM", 0, NULL},
    {"MIC", 1, FTP_NOT_IMPLEMENTED},
    {"MKD", 0, NULL},
    {"MODE", 0, NULL},
    {"NLST", 0, NULL},
    {"NOOP", 0, "200 NOOP command successful.\r\n"},
    {"OPTS", 0, NULL}, // by its argument
    {"PASS", 0, NULL}, // the login
    {"PASV", 0, NULL},
    {"PBSZ", 0, NULL},
    {"PORT", 0, NULL},
    {"PROT", 0, NULL},
    {"PWD", 0, NULL},
    {"QUIT", 0, "221 Goodbye.\r\n"},
    {"REIN", 0, NULL},
    {"REST", 0, NULL},
    {"RETR", 0, NULL},
    {"RMD", 0, NULL},
    {"RNFR", 0, NULL},
    {"RNTO", 0, NULL},
    {"SITE", 0, NULL},
    {"SIZE", 0, NULL},
    {"SMNT", 0, NULL},
    {"STAT", 0, NULL},
    {"STOR", 0, NULL},
    {"STOU", 0, NULL},
    {"STRU", 0, NULL},
    {"SYST", 0, "215 Windows_NT\r\n"},
    {"TYPE", 0, NULL},
    {"USER", 0, NULL}, // the login
    {"XCUP", 0, NULL},
    {"XCWD", 0, NULL},
    {"XMKD", 0, NULL},
    {"XPWD", 0, NULL},
    {"XRMD", 0, NULL},
};

// The table's row for a verb as split from its line; NULL for a verb IIS
// does not know.
static const FtpCommand *findFtpCommand(const std::string &verb)
{
    for (const FtpCommand &command : FTP_COMMANDS)
        if (verb == command.verb)
            return &command;
    return NULL;
}

// The HELP reply: IIS's list of commands, the unimplemented ones starred.
static void ftpHelp(std::string *out)
{
    *out = "214-The following commands are recognized (* ==>'s unimplemented).\r\n";
    for (const FtpCommand &command : FTP_COMMANDS) {
        *out += "    ";
        *out += command.verb;
        *out += command.unimplemented ? " *\r\n" : "\r\n";
    }
    *out += "214 HELP command successful.\r\n";
}

void answerFtpLine(Dialogue *dialogue, const char *line, int length, DialogueStep *step)
{
    std::string verb, argument;
    splitCommand(line, length, &verb, &argument);
    const FtpCommand *command = findFtpCommand(verb);
    if (!command) {
        step->reply = FTP_UNKNOWN_COMMAND;
        return;
    }
    if (verb == "USER") {
        if (argument.empty()) {
            step->reply = "501 Syntax error in parameters or arguments.\r\n";
            return;
        }
        dialogue->user = argument;
        dialogue->haveUser = 1;
        step->reply = "331 Password required\r\n";
        return;
    }
    if (verb == "PASS") {
        if (!dialogue->haveUser) {
            step->reply = "503 Login with USER first.\r\n";
            return;
        }
        takeLogin(dialogue, argument, step);
        step->reply = FTP_LOGIN_FAILED;
        if (++dialogue->failedLogins >= FTP_LOGIN_LIMIT)
            step->close = 1;
        return;
    }
    if (verb == "HELP") {
        ftpHelp(&step->reply);
        return;
    }
    if (verb == "OPTS") {
        if (startsWithWord(argument, "UTF8 ON") && argument.size() == 7)
            step->reply = "200 OPTS UTF8 command successful - UTF8 encoding now ON.\r\n";
        else if (startsWithWord(argument, "UTF8 OFF") && argument.size() == 8)
            step->reply = "200 OPTS UTF8 command successful - UTF8 encoding now OFF.\r\n";
        else
            step->reply = "501 Option not supported.\r\n";
        return;
    }
    if (verb == "QUIT")
        step->close = 1;
    step->reply = command->reply ? command->reply : FTP_NOT_LOGGED_IN;
}
